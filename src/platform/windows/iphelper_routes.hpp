#pragma once
// The route table over the IP Helper API, with every function resolved at run time
// from the named module: Wine lacks several of them, and a normal import of a
// missing one aborts the whole process.
#include <chrono>
#include <memory>
#include <string>

#include "tunnel/route_table.hpp"

namespace velkar::win {

inline constexpr std::chrono::milliseconds kInterfaceWait{5000};

// A function the module lacks makes the call that needs it fail with
// "{function} is not available in iphlpapi.dll" (reading the interface entry
// counts as failed, which leaves MTU and metric alone without a message).
// assign_address first waits up to interface_wait for the adapter's IPv4
// interface, and fails with "the adapter's IPv4 interface did not appear within
// {} ms (err {})" when it never does.
std::shared_ptr<RouteTable> make_iphelper_route_table(const std::wstring& module = L"iphlpapi.dll",
                                                     std::chrono::milliseconds interface_wait = kInterfaceWait);

}  // namespace velkar::win
