#pragma once
// The LISY front end: MPF (or any LISY client) over TCP, one client at a time. The network loop
// reads and cuts the commands and writes the answers; the machine carries them out in order on
// the LISY thread, so nothing on the loop waits for the bus (see LisyMachine). Accepted switch
// changes are queued for polling. A client that stops sending watchdogs, sends a byte that
// starts no command, leaves more than MOST_BUFFERED unread and undone, or goes away is cut off
// with one warning, every output off and its rules gone. A second client is refused with one
// warning, unless the first has sent nothing for SILENT_TIME without a watchdog: the second
// takes its place. Sounds play on a thread of their own so that a play never holds up the
// polls. Serves from construction; the destructor, once the loop has stopped, closes the
// connection (outputs off) and joins both threads.

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>
#include <string>

#include "tiltor/input/EventHandler.h"
#include "tiltor/input/Subscription.h"
#include "tiltor/utility/Log.h"
#include "transports/lisy/LisyMachine.h"
#include "transports/lisy/Worker.h"

namespace tiltor_driver::server::lisy {

class LisyServer : public tiltor_driver::input::EventHandler {
public:
    /// Bytes a client may leave unparsed, waiting to be carried out and unread, together.
    static constexpr size_t MOST_BUFFERED = 1 << 20;
    /// How long a client without a watchdog may be silent before a newcomer takes its place.
    static constexpr std::chrono::seconds SILENT_TIME{5};

    /// Listens on address:port (throws boost::system::system_error when it cannot). With
    /// `document_rules_aside` the rule document's rules stand aside while a client is connected.
    /// Says who comes and goes to `log`, which must outlive it.
    LisyServer(machine::Machine& machine, boost::asio::io_context& loop, const std::string& address,
               int port, utility::Log& log, bool document_rules_aside = true);
    ~LisyServer() override;
    LisyServer(const LisyServer&) = delete;
    LisyServer& operator=(const LisyServer&) = delete;

    /// Delivery thread: queues the change for the client's polls.
    void handle(tiltor_driver::input::Event& event) override;

    /// The port it listens on (the system's choice when it was given 0).
    int port() const { return listening_port; }
    /// The connected client and its watchdog. Thread-safe.
    LisyMachine::Client client() const { return lisy.client(); }

private:
    class Session;

    void accept();
    void check_watchdog();

    machine::Machine& machine;
    utility::Log& log;
    boost::asio::io_context& loop;
    boost::asio::ip::tcp::acceptor acceptor;
    const int listening_port;
    boost::asio::steady_timer watchdog_timer;
    std::shared_ptr<Session> session;    // the loop's thread only
    std::atomic<bool> connected{false};  // changes are queued only for a client

    LisyMachine lisy;
    Worker sounds{utility::threads::LISY_SOUNDS};
    Worker commands{utility::threads::LISY_COMMANDS};  // ends before the machine's translation
    const tiltor_driver::input::Subscription subscription;
};

}  // namespace tiltor_driver::server::lisy
