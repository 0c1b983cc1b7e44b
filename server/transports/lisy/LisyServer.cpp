#include "transports/lisy/LisyServer.h"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <deque>

#include "tiltor/utility/Log.h"
#include "transports/TcpAcceptor.h"

namespace tiltor_driver::server::lisy {
namespace {

using boost::asio::ip::tcp;
using Clock = LisyMachine::Clock;

constexpr std::chrono::milliseconds WATCHDOG_CHECK(50);
// What a command waiting for the LISY thread costs beyond its bytes (its task and vector).
constexpr size_t QUEUED_COMMAND_COST = 128;

void warn(const std::string& text, utility::Log& log) { TILTOR_LOG(log, warning) << text; }
void inform(const std::string& text, utility::Log& log) { TILTOR_LOG(log, info) << text; }

}  // namespace

// The one client: the loop reads its commands and writes its answers in order; the LISY thread
// carries them out.
class LisyServer::Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, boost::asio::io_context& loop, LisyMachine& machine,
            Worker& commands, std::atomic<bool>& connected, utility::Log& log)
        : socket(std::move(socket)),
          loop(loop),
          machine(machine),
          commands(commands),
          connected(connected),
          log(log),
          peer(peer_address(this->socket)),
          last_heard(Clock::now()) {
        // An answer goes out at once, not after the last one's acknowledgement (Nagle).
        boost::system::error_code ignored;
        this->socket.set_option(tcp::no_delay(true), ignored);
        connected = true;
        inform("LISY: client " + peer + " connected", log);
        commands.post([&machine, who = "the LISY client " + peer] { machine.client_arrived(who); });
    }

    void start() { read(); }

    /// Ends the connection; every output off. Idempotent.
    void close(const std::string& why) {
        if (ended) return;
        ended = true;
        shared->open = false;  // what it sent and the LISY thread has not begun is dropped
        boost::system::error_code ignored;
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
        connected = false;
        commands.post([&machine = machine] { machine.client_left(); });
        warn("LISY: client " + peer + " " + why + "; every output switched off", log);
    }

    bool is_open() const { return !ended; }
    const std::string& address() const { return peer; }
    /// Sent nothing for `time` before `now`.
    bool silent_for(Clock::duration time, Clock::time_point now) const {
        return now - last_heard >= time;
    }

private:
    void read() {
        socket.async_read_some(
            boost::asio::buffer(received),
            [self = shared_from_this()](const boost::system::error_code& error, size_t size) {
                if (self->ended) return;
                if (error) return self->close("has gone");
                self->last_heard = Clock::now();
                self->reader.feed(self->received, size);
                try {
                    while (auto command = self->reader.next()) self->carry_out(std::move(*command));
                } catch (const CommandReader::UnknownCommand& unknown) {
                    char text[8];
                    std::snprintf(text, sizeof text, "0x%02X", unknown.code);
                    return self->close(std::string("sent ") + text +
                                       ", which starts no command; connection closed");
                }
                if (!self->within_bounds()) return;
                self->read();
            });
    }

    /// Hands the command to the LISY thread; its answer comes back to the loop.
    void carry_out(Command command) {
        const size_t cost = command.payload.size() + QUEUED_COMMAND_COST;
        shared->queued += cost;
        commands.post([weak = weak_from_this(), shared = shared, &loop = loop, &machine = machine,
                       command = std::move(command), cost, at = last_heard] {
            if (shared->open) {
                std::string bytes = machine.execute(command, at);
                if (!bytes.empty()) {
                    boost::asio::post(loop, [weak, bytes = std::move(bytes)]() mutable {
                        if (const auto self = weak.lock()) self->answer(std::move(bytes));
                    });
                }
            }
            shared->queued -= cost;
        });
    }

    void answer(std::string bytes) {
        if (ended || bytes.empty()) return;
        outgoing_bytes += bytes.size();
        const bool idle = outgoing.empty();
        outgoing.push_back(std::move(bytes));
        if (!within_bounds()) return;
        if (idle) write();
    }

    /// False (and the connection closed) once the client has left too much unread and undone.
    bool within_bounds() {
        const size_t held = reader.pending() + shared->queued + outgoing_bytes;
        if (held <= MOST_BUFFERED) return true;
        close("left " + std::to_string(held) + " bytes unread or undone (at most " +
              std::to_string(MOST_BUFFERED) + "); connection closed");
        return false;
    }

    void write() {
        boost::asio::async_write(
            socket, boost::asio::buffer(outgoing.front()),
            [self = shared_from_this()](const boost::system::error_code& error, size_t) {
                if (self->ended) return;
                if (error) return self->close("has gone");
                self->outgoing_bytes -= self->outgoing.front().size();
                self->outgoing.pop_front();
                if (!self->outgoing.empty()) self->write();
            });
    }

    // What the session and its commands on the LISY thread share, whichever ends first.
    struct Shared {
        std::atomic<size_t> queued{0};  // the cost of its commands waiting there
        std::atomic<bool> open{true};
    };

    tcp::socket socket;
    boost::asio::io_context& loop;
    LisyMachine& machine;
    Worker& commands;
    std::atomic<bool>& connected;
    utility::Log& log;
    const std::string peer;
    Clock::time_point last_heard;
    CommandReader reader;
    std::deque<std::string> outgoing;
    size_t outgoing_bytes = 0;
    const std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    uint8_t received[1024];
    bool ended = false;
};

LisyServer::LisyServer(machine::Machine& machine, boost::asio::io_context& loop,
                       const std::string& address, int port, utility::Log& log,
                       bool document_rules_aside)
    : machine(machine),
      log(log),
      loop(loop),
      acceptor(listening_acceptor(loop, address, port)),
      listening_port(acceptor.local_endpoint().port()),
      watchdog_timer(loop),
      lisy(
          machine, [this](const std::string& text) { warn(text, this->log); },
          [this](const std::string& text) { inform(text, this->log); },
          [this](const std::string& sound) {
              sounds.post([this, sound] { this->machine.execute({"sounds", sound, "play", ""}); });
          },
          document_rules_aside),
      subscription(machine.switch_events()->subscribe(
          *this, tiltor_driver::input::SubscriptionOptions().quickly().with_releases())) {
    boost::asio::post(loop, [this] {
        accept();
        check_watchdog();
    });
}

LisyServer::~LisyServer() {
    // The loop has stopped: nothing else touches the connection.
    boost::system::error_code ignored;
    acceptor.close(ignored);
    watchdog_timer.cancel();
    if (session) session->close("was disconnected: the server stops");
    // The members end in reverse: changes stop coming, then the commands (the client's outputs
    // off), then sounds.
}

void LisyServer::accept() {
    acceptor.async_accept([this](const boost::system::error_code& error, tcp::socket socket) {
        if (error == boost::asio::error::operation_aborted) return;
        if (!error) {
            const std::string newcomer = peer_address(socket);
            if (session && session->is_open() && client().watchdog == "off" &&
                session->silent_for(SILENT_TIME, Clock::now())) {
                session->close("sent nothing for " + std::to_string(SILENT_TIME.count()) +
                               " s without a watchdog: its place goes to " + newcomer);
            }
            if (session && session->is_open()) {
                warn("LISY: refused a second client " + newcomer + " while " + session->address() +
                         " is connected (one client at a time)",
                     log);
                boost::system::error_code ignored;
                socket.close(ignored);
            } else {
                session = std::make_shared<Session>(std::move(socket), loop, lisy, commands,
                                                    connected, log);
                session->start();
            }
        }
        accept();
    });
}

void LisyServer::check_watchdog() {
    watchdog_timer.expires_after(WATCHDOG_CHECK);
    watchdog_timer.async_wait([this](const boost::system::error_code& cancelled) {
        if (cancelled) return;
        // The connection goes too: MPF stops with an error instead of playing on with dead
        // flippers.
        if (lisy.watchdog_expired(Clock::now()) && session) {
            session->close("sent no watchdog for 1 s: its rules cleared and the connection closed");
        }
        check_watchdog();
    });
}

void LisyServer::handle(tiltor_driver::input::Event& event) {
    if (connected) lisy.switch_changed(event.address, !event.released);
}

}  // namespace tiltor_driver::server::lisy
