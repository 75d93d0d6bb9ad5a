#pragma once
// The machine's own addresses as another machine on the network reaches
// them: for the addresses the browser view and the conference's broker
// print and hand out.
#include <QStringList>
#include <vector>

#include <sys/socket.h>

namespace desktop {

// One address of one of the machine's network interfaces, as getifaddrs
// gives them.
struct InterfaceAddress {
    unsigned flags = 0;         // the interface's: IFF_UP, IFF_LOOPBACK, ...
    sockaddr_storage address{}; // AF_INET or AF_INET6; any other family is passed over
};

// The hosts of those addresses that another machine can reach, as they
// stand in an address: IPv4 first, then IPv6 (in brackets) when withIPv6;
// none of an interface that is down or is the loopback, no loopback and no
// link-local IPv6, each once.
QStringList reachableHosts(const std::vector<InterfaceAddress>& addresses, bool withIPv6);

// The reachable hosts of the machine's network addresses.
QStringList machineHosts(bool withIPv6);

} // namespace desktop
