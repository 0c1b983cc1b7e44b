#pragma once
// The LISY front end: MPF (or any LISY client) over TCP, one client at a time, served by the
// network loop. Commands are carried out as they arrive (see
// LisyMachine); accepted switch changes are queued for polling; a client that stops sending
// watchdogs (its connection is closed), sends a byte that starts no command, or goes away
// leaves every output off and its rules gone. A second client is refused with one warning. Sounds
// play on a thread of their own so that a play never holds up the polls. Serves from construction;
// the destructor, once the loop has stopped, closes the connection (outputs off) and joins the
// sounds' thread.

#include <Poco/Logger.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "input/EventHandler.h"
#include "server/transports/lisy/LisyMachine.h"

namespace tiltor_driver::server::lisy {

class LisyServer : public tiltor_driver::input::EventHandler {
public:
    /// Listens on address:port (throws boost::system::system_error when it cannot). With
    /// `document_rules_aside` the rule document's rules stand aside while a client is connected.
    LisyServer(machine::Machine& machine, boost::asio::io_context& loop, Poco::Logger& logger,
               const std::string& address, int port, bool document_rules_aside = true);
    ~LisyServer() override;
    LisyServer(const LisyServer&) = delete;
    LisyServer& operator=(const LisyServer&) = delete;

    /// Delivery thread: queues the change for the client's polls.
    void handle(tiltor_driver::input::Event& event) override;
    bool handles_quickly() const override { return true; }
    bool wants_releases() const override { return true; }

    /// The port it listens on (the system's choice when it was given 0).
    int port() const { return listening_port; }
    /// The connected client and its watchdog. Thread-safe.
    LisyMachine::Client client() const { return lisy.client(); }

private:
    class Session;

    void accept();
    void check_watchdog();
    void play_sounds();

    machine::Machine& machine;
    Poco::Logger& logger;
    boost::asio::io_context& loop;
    boost::asio::ip::tcp::acceptor acceptor;
    const int listening_port;
    boost::asio::steady_timer watchdog_timer;
    std::shared_ptr<Session> session;    // the loop's thread only
    std::atomic<bool> connected{false};  // changes are queued only for a client

    std::mutex sounds_mutex;  // guards the three below
    std::condition_variable sounds_waiting;
    std::deque<std::string> sounds_to_play;
    bool stopping = false;

    LisyMachine lisy;
    std::thread sound_thread;
};

}  // namespace tiltor_driver::server::lisy
