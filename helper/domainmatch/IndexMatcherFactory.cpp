// Choice of index matcher by its kind text.
#include "domainmatch/IIndexMatcher.h"
#include "domainmatch/LinearIndexMatcher.h"
#include "domainmatch/MphIndexMatcher.h"

namespace Router {

IndexMatcherPtr NewIndexMatcher(std::string_view kind)
{
    if (kind == "mph" || kind == "hybrid") {
        return std::make_shared<MphIndexMatcher>();
    }
    return std::make_shared<LinearIndexMatcher>();
}

} // namespace Router
