/*
 * Hands out the platform's ICMP echo as a Pinger.
 */
#include "latency/pinger.hpp"

#include "platform/icmp.hpp"

namespace velkar {

Pinger system_pinger() { return os::icmp_echo; }

}  // namespace velkar
