/*
 * Turns the kernel's release text into three numbers for display, each item parsed on its own so
 * that an unreadable one leaves the others intact.
 */
#include "tun/mac/KernelRelease.h"

#include "platform/system/KernelRelease.h"
#include "tun/mac/SplitLimited.h"

namespace kvproxy {

namespace {

int parseItem(const std::string& item)
{
    size_t pos = !item.empty() && item[0] == '-' ? 1 : 0;
    // The first test turns away an empty item and a lone '-'; the limit of nine digits keeps the
    // value within int (999999999 fits).
    if (pos == item.size() || item.size() - pos > 9) {
        return -1;
    }
    int value = 0;
    for (; pos < item.size(); ++pos) {
        if (item[pos] < '0' || item[pos] > '9') {
            return -1;
        }
        value = value * 10 + (item[pos] - '0');
    }
    return item[0] == '-' ? -value : value;
}

} // namespace

KernelRelease KernelRelease::parse(const std::string& text)
{
    const std::vector<std::string> items = splitLimited(text, '.');
    KernelRelease release;
    int* fields[] = {&release.major, &release.minor, &release.build};
    // Missing items stay -1. "6.1.0-18-amd64" gives 6, 1 and -1, as "0-18-amd64" is no plain
    // number.
    for (size_t i = 0; i < 3 && i < items.size(); ++i) {
        *fields[i] = parseItem(items[i]);
    }
    return release;
}

KernelRelease KernelRelease::current()
{
    return parse(platform::kernelRelease());
}

std::string KernelRelease::describe() const
{
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(build);
}

} // namespace kvproxy
