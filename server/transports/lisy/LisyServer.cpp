#include "server/transports/lisy/LisyServer.h"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "server/transports/TcpAcceptor.h"

namespace tiltor_driver::server::lisy {
namespace {

using boost::asio::ip::tcp;

constexpr std::chrono::milliseconds WATCHDOG_CHECK(50);

}  // namespace

// The one client: reads commands, writes answers in order.
class LisyServer::Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, LisyMachine& machine, std::atomic<bool>& connected,
            Poco::Logger& logger)
        : socket(std::move(socket)),
          machine(machine),
          logger(logger),
          connected(connected),
          peer(peer_address(this->socket)) {
        connected = true;
        logger.information("LISY: client " + peer + " connected");
        machine.client_arrived("the LISY client " + peer);
    }

    void start() { read(); }

    /// Ends the connection; every output off. Idempotent.
    void close(const std::string& why) {
        if (ended) return;
        ended = true;
        boost::system::error_code ignored;
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
        connected = false;
        machine.client_left();
        logger.warning("LISY: client " + peer + " " + why + "; every output switched off");
    }

    bool is_open() const { return !ended; }
    const std::string& address() const { return peer; }

private:
    void read() {
        socket.async_read_some(
            boost::asio::buffer(received),
            [self = shared_from_this()](const boost::system::error_code& error, size_t size) {
                if (self->ended) return;
                if (error) return self->close("has gone");
                self->reader.feed(self->received, size);
                try {
                    while (auto command = self->reader.next())
                        self->answer(self->machine.execute(*command));
                } catch (const CommandReader::UnknownCommand& unknown) {
                    char text[8];
                    std::snprintf(text, sizeof text, "0x%02X", unknown.code);
                    return self->close(std::string("sent ") + text +
                                       ", which starts no command; connection closed");
                }
                self->read();
            });
    }

    void answer(std::string bytes) {
        if (bytes.empty()) return;
        const bool idle = outgoing.empty();
        outgoing.push_back(std::move(bytes));
        if (idle) write();
    }

    void write() {
        boost::asio::async_write(
            socket, boost::asio::buffer(outgoing.front()),
            [self = shared_from_this()](const boost::system::error_code& error, size_t) {
                if (self->ended) return;
                if (error) return self->close("has gone");
                self->outgoing.pop_front();
                if (!self->outgoing.empty()) self->write();
            });
    }

    tcp::socket socket;
    LisyMachine& machine;
    Poco::Logger& logger;
    std::atomic<bool>& connected;
    const std::string peer;
    CommandReader reader;
    std::deque<std::string> outgoing;
    uint8_t received[1024];
    bool ended = false;
};

LisyServer::LisyServer(machine::Machine& machine, boost::asio::io_context& loop,
                       Poco::Logger& logger, const std::string& address, int port,
                       bool document_rules_aside)
    : EventHandler(machine.switch_events()),
      machine(machine),
      logger(logger),
      loop(loop),
      acceptor(listening_acceptor(loop, address, port)),
      listening_port(acceptor.local_endpoint().port()),
      watchdog_timer(loop),
      lisy(
          machine, [this](const std::string& text) { this->logger.warning(text); },
          [this](const std::string& text) { this->logger.information(text); },
          [this](const std::string& sound) {
              {
                  std::lock_guard<std::mutex> lock(sounds_mutex);
                  sounds_to_play.push_back(sound);
              }
              sounds_waiting.notify_one();
          },
          document_rules_aside),
      sound_thread([this] { play_sounds(); }) {
    boost::asio::post(loop, [this] {
        accept();
        check_watchdog();
    });
    start_handling();  // last: changes reach a server that is set up
}

LisyServer::~LisyServer() {
    stop_handling();
    // The loop has stopped: nothing else touches the connection.
    boost::system::error_code ignored;
    acceptor.close(ignored);
    watchdog_timer.cancel();
    if (session) session->close("was disconnected: the server stops");
    {
        std::lock_guard<std::mutex> lock(sounds_mutex);
        stopping = true;
    }
    sounds_waiting.notify_one();
    sound_thread.join();
}

void LisyServer::accept() {
    acceptor.async_accept([this](const boost::system::error_code& error, tcp::socket socket) {
        if (error == boost::asio::error::operation_aborted) return;
        if (!error) {
            if (session && session->is_open()) {
                logger.warning("LISY: refused a second client " + peer_address(socket) + " while " +
                               session->address() + " is connected (one client at a time)");
                boost::system::error_code ignored;
                socket.close(ignored);
            } else {
                session = std::make_shared<Session>(std::move(socket), lisy, connected, logger);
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
        if (lisy.watchdog_expired(LisyMachine::Clock::now()) && session) {
            session->close("sent no watchdog for 1 s: its rules cleared and the connection closed");
        }
        check_watchdog();
    });
}

void LisyServer::handle(tiltor_driver::input::Event& event) {
    if (connected) lisy.switch_changed(event.address, !event.released);
}

void LisyServer::play_sounds() {
    for (;;) {
        std::string sound;
        {
            std::unique_lock<std::mutex> lock(sounds_mutex);
            sounds_waiting.wait(lock, [this] { return stopping || !sounds_to_play.empty(); });
            if (stopping) return;
            sound = std::move(sounds_to_play.front());
            sounds_to_play.pop_front();
        }
        machine.execute({"sounds", sound, "play", ""});
    }
}

}  // namespace tiltor_driver::server::lisy
