// A record on the X server of what an agent holds down, that outlives the agent.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "main/platform/input_device.h"
#include "main/platform/x11/connection.h"

namespace quillmar::platform::x11 {

// A signal that can be caught releases everything before the agent ends, but SIGKILL cannot be
// caught. So every agent keeps what it holds in a property of a record window, made on a
// connection of its own that the server keeps when the process is gone (close-down mode
// RetainPermanent), next to a marker window of its input connection, which goes with the
// process. The marker carries a random 64-bit number, and so does the record: a window id that
// the server handed to another client after the agent was gone, or any window at all, carries
// no such property and never passes for a live agent. The root window property
// _QUILLMAR_HELD_WINDOWS lists the record windows; it changes only when an agent starts or
// ends, so the writes of every press go to a window that no other client listens to.
//
// A new agent reads the listed windows. One that carries a record whose marker proves a live
// agent stays as it is. One that carries a record whose marker is gone is a gone agent's: what
// it lists and the server still reports held is released, and its retained connection is
// freed. An id that carries no record (a window of whoever got the id since) only leaves the
// list: nothing else is ever closed, changed or released. An agent that ends normally takes its
// window off the list and destroys it with its connection.
//
// The record is rewritten through the input connection itself, in the stream of its events:
// the server makes one connection's requests in order, and the marker goes only after the last
// of them, so the next agent reads the record as of the last event the server made.
//
// The same marker tells whose turn it is to type: the root window property
// _QUILLMAR_TYPING_TURN names the agent that types now, so that two agents never bind spare
// keycodes or hold Shift under each other's text.
class HeldRecord {
public:
  // Releases what gone agents left held, then opens this agent's record, with nothing held.
  // `owner` is the connection whose marker window stands for this agent. Null when the server
  // refuses the record's connection, or is lost.
  static std::unique_ptr<HeldRecord> open(Connection &owner);
  // Removes the record and the marker (the agent ends normally or after a caught signal).
  ~HeldRecord();
  HeldRecord(const HeldRecord &) = delete;
  HeldRecord &operator=(const HeldRecord &) = delete;

  // Replaces the record with `held`: the request joins the requests of the owner connection that
  // are not yet sent, after them, and goes out with them. Caller holds the owner's lock.
  void write(const HeldInput &held);

  // What taking the typing turn found.
  enum class Turn {
    Taken,            // this agent types now; the last agent that typed was this one, or none
    TakenFromAnother, // this agent types now; another agent typed last and may still be read
    Busy,             // another live agent kept the turn until the deadline
  };
  // Takes the turn to type, waiting until `deadline` while another live agent has it (a gone
  // agent's turn is taken over). Caller holds the owner's lock; makes round trips.
  Turn takeTypingTurn(std::chrono::steady_clock::time_point deadline);
  // Gives the turn back after this agent's events (joins the unsent requests, like write).
  void endTypingTurn();

private:
  HeldRecord(Connection &owner, std::unique_ptr<Connection> connection, unsigned long window, unsigned long marker,
             std::uint64_t nonce, Atom recordAtom, Atom markAtom, Atom turnAtom, Atom listAtom)
      : owner_(owner), connection_(std::move(connection)), window_(window), marker_(marker), nonce_(nonce),
        recordAtom_(recordAtom), markAtom_(markAtom), turnAtom_(turnAtom), listAtom_(listAtom) {}

  Connection &owner_;                      // the input connection: writes the record, holds the marker
  std::unique_ptr<Connection> connection_; // the record's own, kept by the server
  unsigned long window_;                   // the record window, on connection_
  unsigned long marker_;
  std::uint64_t nonce_; // on the marker, in the record and in the turn
  Atom recordAtom_;     // the record window's property
  Atom markAtom_;       // the marker's property
  Atom turnAtom_;       // the root property of the typing turn
  Atom listAtom_;       // the root property that lists the record windows
};

} // namespace quillmar::platform::x11
