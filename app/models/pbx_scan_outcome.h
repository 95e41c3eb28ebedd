#pragma once

#include "app/models/pbx_selection.h"

#include <QString>
#include <optional>

namespace quorvane {

// What the search hands on, and what travels with the registration to the VPN's route: the PBX
// chosen (none on "Skip" or when nothing was chosen) and the /24 that was searched ("a.b.c.0/24";
// none when no search ran).
struct PbxScanOutcome {
    std::optional<PbxSelection> selection;
    std::optional<QString> searchedSubnet = std::nullopt;

    std::optional<QString> host() const { return selection ? std::optional(selection->host) : std::nullopt; }
    std::optional<QString> user() const { return selection ? selection->user : std::nullopt; }
    std::optional<int> port() const { return selection ? selection->port : std::nullopt; }
    std::optional<QString> autorecordsPath() const { return selection ? selection->autorecordsPath : std::nullopt; }

    friend bool operator==(const PbxScanOutcome&, const PbxScanOutcome&) = default;
};

} // namespace quorvane
