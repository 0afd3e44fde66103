// What Core::shutdown needs of the store: the stop requests it sends and the
// thread states it watches. The store module stays below this one, so the
// core object wraps the open store in a small adapter implementing this
// interface. Every member is called from the thread running the shutdown and
// must neither block nor throw.
#pragma once

namespace fm::ffi {

class StoreStop {
  public:
    virtual ~StoreStop() = default;

    // Requests, sent once in this order:
    // raises the store's closing flag;
    virtual void raise_closing() = 0;
    // raises the stop flag of the contacts worker thread;
    virtual void stop_contacts_worker() = 0;
    // marks the read-connection pool closed, so that acquiring a reader
    // fails with "store writer stopped";
    virtual void close_readers() = 0;
    // sends the stop message to the writer's job queue; a queue already
    // closed is not a fault.
    virtual void stop_writer() = 0;

    // Interrupts the statements running on every open read connection;
    // repeated every poll of the shutdown.
    virtual void interrupt_readers() = 0;

    // Whether the writer thread has ended (or never ran).
    virtual bool writer_ended() const = 0;
    // Whether the contacts worker thread has ended (or never ran).
    virtual bool contacts_worker_ended() const = 0;
    // Joins both threads; called only after both have ended. A later
    // Core::shutdown calls it again, so a thread already joined is skipped.
    virtual void join_threads() = 0;
};

}  // namespace fm::ffi
