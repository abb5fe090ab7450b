// The built helper's systemd units as the service manager reads them: a setting's value, and the
// command line of one of their actions (ExecStartPost, ExecStopPost, ...) with the built helper in
// place of the installed one, for a test to run as the service manager would.
#pragma once

#include <string>
#include <vector>

namespace kvtest {

// The value of `key`'s line ("ListenStream") in the built unit `unit` ("service", "socket"); empty,
// with `error`, when the unit has no such line.
std::string helperUnitValue(const std::string& unit, const std::string& key, std::string& error);

// The words of `key`'s line ("ExecStopPost"), the first replaced by the built helper. Empty, with
// `error`, when the unit has no such line or the line does not run the installed helper.
std::vector<std::string> helperUnitCommand(const std::string& unit, const std::string& key, std::string& error);

} // namespace kvtest
