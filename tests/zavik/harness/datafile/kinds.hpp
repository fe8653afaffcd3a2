// For the datafile tests: each kind of datafile with the name its fixture files carry.
#pragma once

#include <utility>

#include "zavik/harness/datafile/loader.hpp"

namespace datafile_test {

using zavik::harness::datafile::DatafileKind;

inline constexpr std::pair<const char*, DatafileKind> kKinds[] = {
    {"mapping", DatafileKind::Mapping},
    {"trigger", DatafileKind::Trigger},
    {"verification", DatafileKind::Verification},
    {"config", DatafileKind::Config},
    {"pts", DatafileKind::Pts},
    {"subsection", DatafileKind::Subsection},
};

}  // namespace datafile_test
