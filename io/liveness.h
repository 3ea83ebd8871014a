// How a computer's console service shows the cluster that it is alive: it
// refreshes the modification time of its node file every
// kNodeRefreshSeconds, and a node file whose time is older than
// kNodeStaleSeconds (against the shared drive's own clock) belongs to a
// service that has died or hangs.
#pragma once

namespace Declarations {

// Often enough that a dead service shows within half a minute, seldom enough
// that a cluster of idle services keeps the shared drive quiet.
inline constexpr int kNodeRefreshSeconds = 10;

// Three missed refreshes: one late refresh on a loaded machine is not death.
inline constexpr int kNodeStaleSeconds = 30;

}  // namespace Declarations
