// The message folder as the status manager's channel.
#include "shell/MessageChannel.h"

#include "shell/ShellLog.h"

namespace kvshell {

void FolderMessageChannel::write(const std::string& identifier, const std::string& json)
{
    std::string error;
    if (!m_folder.write(identifier, json, error)) {
        shellLog("message %s not stored: %s", identifier.c_str(), error.c_str());
    }
}

} // namespace kvshell
