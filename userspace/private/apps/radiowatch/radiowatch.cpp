// radiowatch: the wireless event relay. Listens on the loopback UDP port of the wireless driver
// side and forwards every driver event datagram to the wireless manager daemon as one bus event
// message, "Assoc:" and the one-based interface number.
//
// It sets up its socket in the foreground, prints its ready line, detaches with daemon() and then
// serves for as long as the system runs. Every report is a line on standard output, which after
// detaching is whatever the start-up scripts gave it (a log file, a pipe): each report is flushed
// as soon as it is written, so nothing waits in the stdio buffer.
#include <arpa/inet.h>
#include <cerrno>
#include <cstddef>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>
#include <utility>

#include "unique_fd.h"
#include "zav_eid.h"
#include "zav_msg.h"

extern "C" {
// The relay's UDP socket; -1 whenever none is open.
int sock = -1;
void radiowatch_send_msg(int32_t ifIndex);
}

namespace {

constexpr uint16_t kEventPort = 40032;
constexpr size_t kRecvBufSize = 4096;

// The fields of a driver event datagram that the relay reads; nothing else in it is looked at.
constexpr size_t kMarkerOffset = 22;  // 16 bits, network byte order
constexpr uint16_t kDriverEventMarker = 1;
constexpr size_t kDigitOffset = 56;  // '0' plus the interface index, a signed byte
constexpr size_t kEventMinLength = kDigitOffset + 1;

constexpr size_t kEventDataSize = 32;

// The one message buffer: the header directly followed by the data. Every event reuses it; the
// header fields the relay never writes stay zero from program start.
struct EventMessage {
    ZavMsgHeader header;
    char data[kEventDataSize];
};
static_assert(sizeof(EventMessage) == 60, "the event message is the 28-byte header and 32 data bytes");
static_assert(offsetof(EventMessage, data) == sizeof(ZavMsgHeader), "the data lies directly behind the header");

EventMessage eventMsg;
// Held only while one event is being forwarded.
void *msgHandle = nullptr;

// Writes one report and pushes it out at once (see the top of the file). Two reports have no line
// break of their own, so flushing per line would not be enough.
[[gnu::format(printf, 1, 2)]] void report(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    std::vprintf(format, ap);
    va_end(ap);
    std::fflush(stdout);
}

// 0 when the socket is bound and ready, negative otherwise (and then no socket is open).
int radiowatch_init() {
    sockaddr_in addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons(kEventPort);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

    UniqueFd fd(socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
    sock = fd.get();
    if (sock < 0) {
        report("%s@%d Unable to create socket\n", __func__, __LINE__);
        return -1;
    }
    const int on = 1;
    int ret = setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (ret < 0) {
        report("%s@%d: Unable to setsockopt to loopback socket %d.\n", __func__, __LINE__, sock);
    } else {
        ret = bind(sock, reinterpret_cast<const sockaddr *>(&addr), sizeof addr);
        if (ret < 0)
            report("%s@%d Unable to bind to loopback socket %d\n", __func__, __LINE__, sock);
    }
    if (ret >= 0) {
        report("%s@%d: opened loopback socket %d\n", __func__, __LINE__, sock);
        // From here sock holds the socket for the life of the process.
        fd.release();
        return 0;
    }
    report("%s@%d: failure. Close socket\n", __func__, __LINE__);
    fd.reset();
    sock = -1;
    return ret;
}

void radiowatch_close() {
    if (sock >= 0)
        UniqueFd(std::exchange(sock, -1)).reset();
}

uint16_t event_marker(const unsigned char *datagram) {
    uint16_t marker;
    std::memcpy(&marker, datagram + kMarkerOffset, sizeof marker);
    return ntohs(marker);
}

[[noreturn]] void radiowatch_main_loop() {
    // Cleared once; a datagram is only ever judged on its own bytes, so nothing an earlier one
    // left behind is read again.
    unsigned char recvBuf[kRecvBufSize];
    sockaddr_in from;
    std::memset(recvBuf, 0, sizeof recvBuf);
    socklen_t fromLen = sizeof from;

    // Written and flushed before daemon() forks, so the ready line is out when the launching
    // process ends and the background process does not carry a copy of it in its buffer.
    report("radiowatch is ready for new msg...\n");
    if (daemon(1, 1) == -1) {
        const int err = errno;
        report("%s: daemon error\n", __func__);
        std::exit(err);
    }

    for (;;) {
        const ssize_t got = recvfrom(sock, recvBuf, sizeof recvBuf, 0, reinterpret_cast<sockaddr *>(&from), &fromLen);
        if (got <= 0) {
            report("Recv bytes Failure...\n");
            continue;
        }
        // A datagram too short to hold both the marker and the interface digit is not a driver
        // event, whatever its first bytes say.
        if (static_cast<size_t>(got) < kEventMinLength || event_marker(recvBuf) != kDriverEventMarker) {
            report("Not QEL Event received. Ignore \n");
            continue;
        }
        const auto digit = static_cast<int8_t>(recvBuf[kDigitOffset]);
        radiowatch_send_msg(digit - '0');
    }
}

}  // namespace

// One bus join, send and leave per event; no index check, every event gives one message.
void radiowatch_send_msg(int32_t ifIndex) {
    const ZavRet joined = zavMsg_init(EID_RADIOWATCH, &msgHandle);
    if (joined != ZAVRET_SUCCESS) {
        report("could not initialize msg, ret=%d", int(joined));
        return;
    }
    // Cleared first, so no rest of an earlier, longer text goes out behind this one. The
    // increment wraps instead of overflowing for an index no digit can give.
    std::memset(eventMsg.data, 0, sizeof eventMsg.data);
    std::snprintf(eventMsg.data, sizeof eventMsg.data, "Assoc:%d",
                  static_cast<int32_t>(static_cast<uint32_t>(ifIndex) + 1u));

    eventMsg.header.dataLength = sizeof eventMsg.data;
    eventMsg.header.type = ZAV_MSG_WLAN_CHANGED;
    eventMsg.header.src = EID_RADIOWATCH;
    eventMsg.header.dst = EID_RADIOKEEP;
    eventMsg.header.flags.bits.event = 1;
    eventMsg.header.flags.bits.request = 0;

    // The buffer stays ours; the bus copies what it sends.
    const ZavRet sent = zavMsg_send(msgHandle, &eventMsg.header);
    if (sent != ZAVRET_SUCCESS)
        report("could not send ZAV_MSG_WLAN_CHANGED msg to kornd, ret=%d", int(sent));
    zavMsg_cleanup(&msgHandle);
}

int main() {
    if (radiowatch_init() >= 0)
        radiowatch_main_loop();
    radiowatch_close();
    return -1;
}
