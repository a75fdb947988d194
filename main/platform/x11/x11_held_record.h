// A record on the X server of what an agent holds down, that outlives the agent.
#pragma once

#include <memory>

#include "main/platform/x11/connection.h"
#include "main/platform/x11/x11_event_poster.h"

namespace quillmar::platform::x11 {

// A signal that can be caught releases everything before the agent ends, but SIGKILL cannot be
// caught. So every agent keeps what it holds on a window of a connection of its own that the
// server keeps when the process is gone (close-down mode RetainPermanent), next to a marker
// window of its input connection that goes with the process; marker and record carry the same
// random number, because the server hands a gone client's window ids to new clients. The root
// window property
// _QUILLMAR_HELD_RECORDS lists the record windows. A new agent releases what the records of
// gone agents (marker window gone) list and that the server still reports held, removes those
// records and frees their connections; the records of live agents stay as they are.
//
// The record is rewritten through the input connection itself, in the stream of its events: the
// server makes one connection's requests in order, and the marker goes only after the last of
// them, so the next agent reads the record as of the last event the server made. Written on the
// record's own connection, a rewrite could still wait in that connection's socket when the next
// agent read the record.
class HeldRecord {
public:
  // Releases what gone agents left held, then opens this agent's record, with nothing held.
  // `owner` is the connection whose marker window stands for this agent; null when the
  // server refuses the record's connection.
  static std::unique_ptr<HeldRecord> open(Connection &owner);
  // Removes the record (the agent ends normally or after a caught signal).
  ~HeldRecord();
  HeldRecord(const HeldRecord &) = delete;
  HeldRecord &operator=(const HeldRecord &) = delete;

  // Replaces the record with `held`: the request joins the requests of the owner connection that
  // are not yet sent, after them, and goes out with them.
  void write(const HeldState &held);

private:
  HeldRecord(Connection &owner, std::unique_ptr<Connection> connection, unsigned long window, unsigned long marker,
             unsigned long nonce, Atom atom)
      : owner_(owner), connection_(std::move(connection)), window_(window), marker_(marker), nonce_(nonce),
        atom_(atom) {}

  Connection &owner_;                      // the input connection, which writes the record
  std::unique_ptr<Connection> connection_; // the record's own, kept by the server
  unsigned long window_;
  unsigned long marker_; // on the owner's connection
  unsigned long nonce_;  // on the marker and in the record
  Atom atom_;
};

} // namespace quillmar::platform::x11
