#pragma once

#include "app/models/pbx_selection.h"

namespace quorvane {

// What the search screen hands back; no selection means the user chose "Skip".
struct PbxScanOutcome {
    std::optional<PbxSelection> selection;

    friend bool operator==(const PbxScanOutcome&, const PbxScanOutcome&) = default;
};

} // namespace quorvane
