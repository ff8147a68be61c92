/* Drops addresses on a window the way a file manager or a browser does, speaking the XDND
 * protocol itself, so tests can drop files and links without a pointer or a window manager.
 *   drop_on_window WINDOW_ID X Y URI...
 * X and Y are inside the window. Ends with 0 once the window has taken the drop, 1 when it
 * refuses it or does not answer within ten seconds. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static Display* display;
static Window source;
static Window target;

static Atom atom(const char* name) { return XInternAtom(display, name, False); }

static void send_to_target(const char* type, long l1, long l2, long l3, long l4) {
  XEvent event;
  memset(&event, 0, sizeof event);
  event.xclient.type = ClientMessage;
  event.xclient.window = target;
  event.xclient.message_type = atom(type);
  event.xclient.format = 32;
  event.xclient.data.l[0] = (long)source;
  event.xclient.data.l[1] = l1;
  event.xclient.data.l[2] = l2;
  event.xclient.data.l[3] = l3;
  event.xclient.data.l[4] = l4;
  XSendEvent(display, target, False, NoEventMask, &event);
  XFlush(display);
}

/* Hands the addresses to a window that asks for them; other requests are refused. */
static void answer_request(const XSelectionRequestEvent* request, const char* uris) {
  XEvent reply;
  memset(&reply, 0, sizeof reply);
  reply.xselection.type = SelectionNotify;
  reply.xselection.requestor = request->requestor;
  reply.xselection.selection = request->selection;
  reply.xselection.target = request->target;
  reply.xselection.time = request->time;
  reply.xselection.property = None;
  if (request->target == atom("text/uri-list")) {
    XChangeProperty(display, request->requestor, request->property, request->target, 8,
                    PropModeReplace, (const unsigned char*)uris, (int)strlen(uris));
    reply.xselection.property = request->property;
  }
  XSendEvent(display, request->requestor, False, NoEventMask, &reply);
  XFlush(display);
}

/* Waits for the client message `type` to the source, answering selection requests meanwhile;
 * its second data word, or -1 when none comes in time. */
static long wait_for(const char* type, const char* uris) {
  time_t end = time(NULL) + 10;
  while (time(NULL) < end) {
    if (!XPending(display)) {
      struct pollfd fd = {ConnectionNumber(display), POLLIN, 0};
      poll(&fd, 1, 100);
      continue;
    }
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == SelectionRequest) answer_request(&event.xselectionrequest, uris);
    if (event.type == ClientMessage && event.xclient.message_type == atom(type)) {
      return event.xclient.data.l[1];
    }
  }
  return -1;
}

int main(int argc, char** argv) {
  if (argc < 5) {
    fprintf(stderr, "usage: drop_on_window WINDOW_ID X Y URI...\n");
    return 2;
  }
  display = XOpenDisplay(NULL);
  if (display == NULL) {
    fprintf(stderr, "drop_on_window: cannot open the display\n");
    return 1;
  }
  target = (Window)strtoul(argv[1], NULL, 0);
  size_t size = 1;
  for (int i = 4; i < argc; ++i) size += strlen(argv[i]) + 2;
  char* uris = calloc(size, 1);
  for (int i = 4; i < argc; ++i) {
    strcat(uris, argv[i]);
    strcat(uris, "\r\n");
  }
  source = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(display, atom("XdndSelection"), source, CurrentTime);

  Atom type;
  int format;
  unsigned long count, left;
  unsigned char* aware = NULL;
  if (XGetWindowProperty(display, target, atom("XdndAware"), 0, 1, False, XA_ATOM, &type, &format,
                         &count, &left, &aware) != Success ||
      count == 0) {
    fprintf(stderr, "drop_on_window: the window takes no drops\n");
    return 1;
  }
  long version = *(long*)aware < 5 ? *(long*)aware : 5;
  XFree(aware);

  int x, y;
  Window child;
  XTranslateCoordinates(display, target, DefaultRootWindow(display), atoi(argv[2]), atoi(argv[3]),
                        &x, &y, &child);
  send_to_target("XdndEnter", version << 24, (long)atom("text/uri-list"), 0, 0);
  send_to_target("XdndPosition", 0, ((long)x << 16) | y, CurrentTime, (long)atom("XdndActionCopy"));
  long status = wait_for("XdndStatus", uris);
  if (status < 0 || !(status & 1)) {
    send_to_target("XdndLeave", 0, 0, 0, 0);
    fprintf(stderr, "drop_on_window: the window does not accept the drop\n");
    return 1;
  }
  send_to_target("XdndDrop", 0, CurrentTime, 0, 0);
  long finished = wait_for("XdndFinished", uris);
  XCloseDisplay(display);
  free(uris);
  if (finished < 0) {
    fprintf(stderr, "drop_on_window: the drop was not finished\n");
    return 1;
  }
  return 0;
}
