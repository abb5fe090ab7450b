/*
 * Reads settings straight from the text of a built systemd unit file, without a full unit parser.
 * The command lookup builds on the value lookup, splits the line at whitespace and swaps in the
 * built helper; both report problems through the caller's error string.
 */
#include "support/HelperUnit.h"

#include <sstream>

#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace kvtest {

std::string helperUnitValue(const std::string& unit, const std::string& key, std::string& error)
{
    const std::string text = readText(std::string(kvtest::helperUnitDir()) + "/com.palvik.Quillmoor.helper." + unit);
    // The leading newline and the equals sign pin the whole key, so "ExecStop" does not match an
    // "ExecStopPost=" line.
    const std::string start = "\n" + key + "=";
    const size_t at = text.find(start);
    if (at == std::string::npos) {
        error = "the " + unit + " unit has no " + key + ":\n" + text;
        return {};
    }
    const size_t from = at + start.size();
    return text.substr(from, text.find('\n', from) - from);
}

std::vector<std::string> helperUnitCommand(const std::string& unit, const std::string& key, std::string& error)
{
    std::istringstream line(helperUnitValue(unit, key, error));
    std::vector<std::string> argv;
    for (std::string word; line >> word;) {
        argv.push_back(word);
    }
    const std::string installed = "/com.palvik.Quillmoor.helper";
    // The size test comes first because the subtraction below it would wrap on a shorter word.
    if (argv.empty() || argv[0].size() < installed.size() ||
        argv[0].compare(argv[0].size() - installed.size(), installed.size(), installed) != 0) {
        error += "the " + unit + " unit's " + key + " does not run the helper";
        return {};
    }
    argv[0] = kvtest::helperBinary();
    return argv;
}

} // namespace kvtest
