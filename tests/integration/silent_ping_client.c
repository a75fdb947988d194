/* A bare Xlib text window that lists _NET_WM_PING and never answers a ping, for the typing tests:
 * what is typed into it is written to FILE.
 *
 *   silent_ping_client FILE
 *
 * FILE is created empty once the window has the keyboard focus, and rewritten (whole, through
 * a rename) whenever no event is waiting after a key press. Only characters are kept: the
 * keysym of each press (with the keymap fetched again on every mapping change) as a Latin-1 or
 * Unicode character; other keys are ignored. */
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static const char *path;
static char *text;
static size_t length, capacity;

static void append(unsigned long c) {
  char bytes[4];
  size_t n = 0;
  if (c < 0x80) {
    bytes[n++] = (char)c;
  } else if (c < 0x800) {
    bytes[n++] = (char)(0xC0 | (c >> 6));
    bytes[n++] = (char)(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    bytes[n++] = (char)(0xE0 | (c >> 12));
    bytes[n++] = (char)(0x80 | ((c >> 6) & 0x3F));
    bytes[n++] = (char)(0x80 | (c & 0x3F));
  } else {
    bytes[n++] = (char)(0xF0 | (c >> 18));
    bytes[n++] = (char)(0x80 | ((c >> 12) & 0x3F));
    bytes[n++] = (char)(0x80 | ((c >> 6) & 0x3F));
    bytes[n++] = (char)(0x80 | (c & 0x3F));
  }
  if (length + n > capacity) {
    capacity = (capacity + n) * 2;
    text = realloc(text, capacity);
  }
  memcpy(text + length, bytes, n);
  length += n;
}

static void writeFile(void) {
  char temporary[4096];
  snprintf(temporary, sizeof temporary, "%s.part", path);
  FILE *f = fopen(temporary, "wb");
  if (f == NULL)
    return;
  if (length > 0)
    fwrite(text, 1, length, f);
  fclose(f);
  rename(temporary, path);
}

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  path = argv[1];
  Display *d = XOpenDisplay(NULL);
  if (d == NULL)
    return 1;
  const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 400, 300, 0, 0, WhitePixel(d, 0));
  Atom protocols[2] = {XInternAtom(d, "WM_DELETE_WINDOW", False), XInternAtom(d, "_NET_WM_PING", False)};
  XSetWMProtocols(d, w, protocols, 2);
  XStoreName(d, w, "silent_ping_client");
  XClassHint hint = {"silent_ping_client", "Silent_ping_client"};
  XSetClassHint(d, w, &hint);
  XWMHints hints = {0};
  hints.flags = InputHint;
  hints.input = True;
  XSetWMHints(d, w, &hints);
  const long pid = (long)getpid();
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  (const unsigned char *)&pid, 1);
  XSelectInput(d, w, KeyPressMask | FocusChangeMask);
  XMapWindow(d, w);
  int announced = 0, changed = 0;
  for (;;) {
    XEvent e;
    XNextEvent(d, &e);
    if (e.type == FocusIn && !announced) {
      announced = 1;
      writeFile();
    } else if (e.type == MappingNotify) {
      XRefreshKeyboardMapping(&e.xmapping);
    } else if (e.type == KeyPress) {
      KeySym keysym = NoSymbol;
      char ignored[32];
      XLookupString(&e.xkey, ignored, sizeof ignored, &keysym, NULL);
      if (keysym >= 0x1000000 && keysym <= 0x110FFFF)
        append(keysym - 0x1000000);
      else if ((keysym >= 0x20 && keysym <= 0x7E) || (keysym >= 0xA0 && keysym <= 0xFF))
        append(keysym);
      changed = 1;
    }
    /* A ClientMessage (the window manager's or the agent's ping) is read and left unanswered. */
    if (changed && XPending(d) == 0) {
      changed = 0;
      writeFile();
    }
  }
}
