#pragma once

#include <QString>
#include <optional>

namespace quorvane {

// The PBX chosen for the connection. The FTP password is never part of it.
struct PbxSelection {
    QString host;
    std::optional<QString> user;            // trimmed; absent when the FTP test was skipped
    std::optional<int> port;                // absent when the FTP test was skipped
    std::optional<QString> autorecordsPath; // "a/b/c"; absent when no folder was found
    std::optional<QString> model;           // "S" or "P" of the folder that was found

    friend bool operator==(const PbxSelection&, const PbxSelection&) = default;
};

} // namespace quorvane
