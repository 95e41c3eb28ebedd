#pragma once

#include <QString>

namespace quorvane {

// One examined host of a scan. The screen sorts these into three sections:
// isPbx, Yeastar-identified but not a PBX, and FTP open only.
struct PbxScanResult {
    QString host;
    bool ftpOpen = false;      // the scanned port accepted a TCP connection
    bool brandMatch = false;   // a web page of the host contains "yeastar" (any case)
    bool yeastarMac = false;   // the neighbour table's MAC has a Yeastar vendor prefix
    bool pbxSkinMatch = false; // the page that set brandMatch also looks like the PBX web interface

    bool isPbx() const { return (brandMatch || yeastarMac) && (pbxSkinMatch || ftpOpen); }
    bool isYeastarIdentified() const { return brandMatch || yeastarMac; }

    friend bool operator==(const PbxScanResult&, const PbxScanResult&) = default;
};

} // namespace quorvane
