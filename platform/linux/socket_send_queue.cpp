/*
 * Reports how many bytes of a TCP connection have not yet reached the program at the other end.
 * heldBytes() asks the kernel, through SIOCOUTQ, how many bytes are still in this socket's send
 * queue. peerUnreadBytes() looks up the peer socket on the same host with a netlink
 * socket-diagnostics query. The query gives this socket's peer end as the source and its local end
 * as the destination, and the method returns the found socket's receive queue. Both return -1 when
 * the answer cannot be had.
 */
#include "socket_send_queue.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace {

// An address as the socket diagnostics take it: an IPv4 address (one
// mapped into IPv6 included) in the first word, an IPv6 one whole.
bool diagAddress(const sockaddr_storage &address, int *family, __be16 *port, __be32 words[4])
{
    // IPv4 fills only the first of the four words; the other three stay as the caller zeroed them.
    if (address.ss_family == AF_INET) {
        const auto &v4 = reinterpret_cast<const sockaddr_in &>(address);
        *family = AF_INET;
        *port = v4.sin_port;
        words[0] = v4.sin_addr.s_addr;
        return true;
    }
    // Any other family, such as a Unix socket, cannot be looked up.
    if (address.ss_family != AF_INET6)
        return false;
    const auto &v6 = reinterpret_cast<const sockaddr_in6 &>(address);
    *port = v6.sin6_port;
    // An IPv4 address mapped into IPv6 is queried as IPv4, using its last four bytes.
    if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
        *family = AF_INET;
        std::memcpy(&words[0], v6.sin6_addr.s6_addr + 12, 4);
    } else {
        *family = AF_INET6;
        std::memcpy(words, v6.sin6_addr.s6_addr, 16);
    }
    return true;
}

// Closes the netlink socket on every return path of peerUnreadBytes().
class Descriptor
{
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

} // namespace

qint64 SocketSendQueue::heldBytes(qintptr descriptor)
{
    int held = 0;
    // A negative descriptor or a failed ioctl both read as unknown.
    if (descriptor < 0 || ::ioctl(int(descriptor), SIOCOUTQ, &held) != 0)
        return -1;
    return held;
}

// The peer's socket is looked up by its end of the connection through the
// kernel's socket diagnostics, which any user may ask of the sockets of its
// network namespace: one of the network is not found there.
qint64 SocketSendQueue::peerUnreadBytes(qintptr descriptor)
{
    if (descriptor < 0)
        return -1;
    sockaddr_storage local{};
    sockaddr_storage peer{};
    socklen_t localSize = sizeof local;
    socklen_t peerSize = sizeof peer;
    if (::getsockname(int(descriptor), reinterpret_cast<sockaddr *>(&local), &localSize) != 0
        || ::getpeername(int(descriptor), reinterpret_cast<sockaddr *>(&peer), &peerSize) != 0)
        return -1;

    struct
    {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } query{};
    int localFamily = 0;
    int peerFamily = 0;
    // The peer's address fills the source and the local address fills the destination, which
    // describes the connection as the peer's socket sees it. Both families must agree, so a mapped
    // IPv4 peer paired with a native IPv6 local end fails.
    if (!diagAddress(peer, &peerFamily, &query.request.id.idiag_sport, query.request.id.idiag_src)
        || !diagAddress(local, &localFamily, &query.request.id.idiag_dport, query.request.id.idiag_dst)
        || peerFamily != localFamily)
        return -1;
    query.header.nlmsg_len = sizeof query;
    query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    query.header.nlmsg_flags = NLM_F_REQUEST;
    query.request.sdiag_family = __u8(peerFamily);
    query.request.sdiag_protocol = IPPROTO_TCP;
    // Every TCP state is accepted, so a socket that is closing is still found.
    query.request.idiag_states = ~0U;
    // With no cookie, the socket is matched by its addresses and ports alone.
    query.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    query.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    const Descriptor diag(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (diag.fd() < 0)
        return -1;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    // A zeroed netlink address, with port id 0, sends the query to the kernel.
    if (::sendto(diag.fd(), &query, sizeof query, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel)
        != ssize_t(sizeof query))
        return -1;
    alignas(nlmsghdr) char answer[1024];
    // The receive does not wait: if no answer is queued yet, recv fails and the size check below
    // returns -1.
    const ssize_t size = ::recv(diag.fd(), answer, sizeof answer, MSG_DONTWAIT);
    const auto *header = reinterpret_cast<const nlmsghdr *>(answer);
    // An answer that is too short or malformed, or an error message in place of a socket, as when
    // no socket matches, gives -1.
    if (size < ssize_t(NLMSG_LENGTH(sizeof(inet_diag_msg))) || !NLMSG_OK(header, size)
        || header->nlmsg_type != SOCK_DIAG_BY_FAMILY)
        return -1;
    const auto *found = static_cast<const inet_diag_msg *>(NLMSG_DATA(header));
    // Only the first message of the answer is read; idiag_rqueue is the number of bytes in the
    // found socket's receive queue.
    return found->idiag_rqueue;
}
