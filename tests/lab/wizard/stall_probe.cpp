// Measures a program's event-loop stalls from outside, the way window managers tell a hung window:
// a _NET_WM_PING client message to the program's top-level window every few milliseconds. Qt answers
// each one from its GUI thread, while it handles X events, by sending the message back to the root
// window; the time from sending to the answer is how long the loop took to get to it.
//
//   wizard_stall_probe WINDOW_ID INTERVAL_MS OUT_FILE
//
// Runs until SIGTERM or SIGINT, then writes one line per ping to OUT_FILE: the monotonic send time
// in milliseconds and the round trip in milliseconds ("-" when no answer came).

#include <xcb/xcb.h>

#include <poll.h>
#include <signal.h>
#include <time.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

volatile sig_atomic_t stopRequested = 0;

void requestStop(int)
{
    stopRequested = 1;
}

double nowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1.0e6;
}

xcb_atom_t atom(xcb_connection_t* connection, const char* name)
{
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return value;
}

struct Ping {
    double sentMs = 0;
    double roundTripMs = -1;
};

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s WINDOW_ID INTERVAL_MS OUT_FILE\n", argv[0]);
        return 2;
    }
    const auto window = xcb_window_t(std::strtoul(argv[1], nullptr, 0));
    const double intervalMs = std::strtod(argv[2], nullptr);
    const std::string outPath = argv[3];
    if (window == 0 || intervalMs <= 0) {
        std::fprintf(stderr, "stall_probe: bad window or interval\n");
        return 2;
    }

    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "stall_probe: cannot connect to the X display\n");
        return 1;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber; ++i)
        xcb_screen_next(&screens);
    const xcb_window_t root = screens.data->root;
    const xcb_atom_t wmProtocols = atom(connection, "WM_PROTOCOLS");
    const xcb_atom_t netWmPing = atom(connection, "_NET_WM_PING");

    // Qt sends each answer to the root window for clients that select its structure notifications
    // (or redirect its substructure, as a window manager does; this probe must not).
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection);

    struct sigaction action {};
    action.sa_handler = requestStop;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    std::vector<Ping> pings;
    pings.reserve(1 << 16);
    double nextSend = nowMs();
    const int fd = xcb_get_file_descriptor(connection);
    while (!stopRequested) {
        const double now = nowMs();
        if (now >= nextSend) {
            xcb_client_message_event_t event{};
            event.response_type = XCB_CLIENT_MESSAGE;
            event.format = 32;
            event.window = window;
            event.type = wmProtocols;
            event.data.data32[0] = netWmPing;
            event.data.data32[1] = uint32_t(pings.size()); // our sequence number, copied back
            event.data.data32[2] = window;
            pings.push_back({now, -1});
            xcb_send_event(connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
            xcb_flush(connection);
            // A fixed schedule, not one ping at a time: a stalled loop meets a queue of pings.
            nextSend += intervalMs;
            if (nextSend < now)
                nextSend = now + intervalMs;
        }
        pollfd p{fd, POLLIN, 0};
        const double wait = nextSend - nowMs();
        const int r = poll(&p, 1, wait > 0 ? int(wait) + 1 : 0);
        if (r < 0 && errno != EINTR)
            break;
        while (xcb_generic_event_t* generic = xcb_poll_for_event(connection)) {
            const double received = nowMs();
            if ((generic->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(generic);
                const uint32_t sequence = message->data.data32[1];
                if (message->type == wmProtocols && message->data.data32[0] == netWmPing && sequence < pings.size() &&
                    pings[sequence].roundTripMs < 0)
                    pings[sequence].roundTripMs = received - pings[sequence].sentMs;
            }
            std::free(generic);
        }
        if (xcb_connection_has_error(connection))
            break;
    }

    FILE* out = std::fopen(outPath.c_str(), "w");
    if (!out) {
        std::fprintf(stderr, "stall_probe: cannot write %s\n", outPath.c_str());
        return 1;
    }
    for (const Ping& ping : pings) {
        if (ping.roundTripMs < 0)
            std::fprintf(out, "%.3f -\n", ping.sentMs);
        else
            std::fprintf(out, "%.3f %.3f\n", ping.sentMs, ping.roundTripMs);
    }
    std::fclose(out);
    xcb_disconnect(connection);
    return 0;
}
