// Asks an X window to close as a window manager's close button does (WM_DELETE_WINDOW), for
// the X session tests: the session has no window manager, and xdotool only destroys windows.
//
//     vintrell_close_window <window id>     exit code 0 when the request was sent

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <window id>\n", argv[0]);
        return 2;
    }
    const auto window = static_cast<xcb_window_t>(std::strtoul(argv[1], nullptr, 0));
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "no X server\n");
        return 1;
    }
    const char protocols[] = "WM_PROTOCOLS";
    const char deleteWindow[] = "WM_DELETE_WINDOW";
    const xcb_intern_atom_cookie_t asked[] = {
        xcb_intern_atom(connection, 0, sizeof protocols - 1, protocols),
        xcb_intern_atom(connection, 0, sizeof deleteWindow - 1, deleteWindow)};
    xcb_atom_t atoms[2] = {};
    for (int i = 0; i < 2; ++i) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, asked[i], nullptr);
        if (reply) atoms[i] = reply->atom;
        std::free(reply);
    }
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atoms[0];
    event.data.data32[0] = atoms[1];
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(connection, 0, window, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&event));
    // A round trip: the server has handled the message before this client goes.
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    const int failed = xcb_connection_has_error(connection) != 0;
    xcb_disconnect(connection);
    return failed;
}
