/*
 * Turns the system's list of interface addresses into host strings. machineHosts copies the
 * getifaddrs list into plain values, frees it and passes them to reachableHosts. That one does the
 * filtering and formatting from its arguments alone, so it also works on addresses put together by
 * hand.
 */
#include "hosts.h"

#include <cstring>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

using namespace Qt::StringLiterals;

namespace desktop {

QStringList reachableHosts(const std::vector<InterfaceAddress>& addresses, bool withIPv6)
{
    QStringList v4, v6;
    for (const InterfaceAddress& it : addresses) {
        if (!(it.flags & IFF_UP) || (it.flags & IFF_LOOPBACK))
            continue;
        // The IPv6 length is the larger of the two, so one buffer serves both families.
        char text[INET6_ADDRSTRLEN] = {};
        if (it.address.ss_family == AF_INET) {
            const in_addr& address = reinterpret_cast<const sockaddr_in*>(&it.address)->sin_addr;
            if (::inet_ntop(AF_INET, &address, text, sizeof text))
                v4 << QString::fromLatin1(text);
        } else if (withIPv6 && it.address.ss_family == AF_INET6) {
            const in6_addr& address = reinterpret_cast<const sockaddr_in6*>(&it.address)->sin6_addr;
            // A link-local address needs the interface's name, which browsers do not take.
            if (IN6_IS_ADDR_LINKLOCAL(&address) || IN6_IS_ADDR_LOOPBACK(&address))
                continue;
            if (::inet_ntop(AF_INET6, &address, text, sizeof text))
                v6 << u'[' + QString::fromLatin1(text) + u']';
        }
    }
    // An address found on two interfaces is listed once, at its first place.
    v4.removeDuplicates();
    v6.removeDuplicates();
    return v4 + v6;
}

QStringList machineHosts(bool withIPv6)
{
    ifaddrs* interfaces = nullptr;
    if (::getifaddrs(&interfaces) != 0)
        return {};
    std::vector<InterfaceAddress> addresses;
    for (const ifaddrs* it = interfaces; it; it = it->ifa_next) {
        // An interface may be listed without an address, and then there is no family to read.
        if (!it->ifa_addr)
            continue;
        // For any other family the storage stays zeroed, which reads as AF_UNSPEC, and
        // reachableHosts passes it over.
        InterfaceAddress& address = addresses.emplace_back();
        address.flags = it->ifa_flags;
        const sa_family_t family = it->ifa_addr->sa_family;
        if (family == AF_INET)
            std::memcpy(&address.address, it->ifa_addr, sizeof(sockaddr_in));
        else if (family == AF_INET6)
            std::memcpy(&address.address, it->ifa_addr, sizeof(sockaddr_in6));
    }
    ::freeifaddrs(interfaces);
    return reachableHosts(addresses, withIPv6);
}

} // namespace desktop
