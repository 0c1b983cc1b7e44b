/*
 * Takes the machine's status object and adds the stream's figures and the LISY part to it.
 */
#include "status/ServerStatus.h"

namespace tiltor_driver::server::status {

nlohmann::json server_status(const machine::Machine& machine,
                             const stream::StreamStatistics& stream,
                             const std::function<nlohmann::json()>& lisy) {
    nlohmann::json status = machine.status();
    status["events_delivered"] = stream.events;
    status["stream_clients"] = stream.clients;
    // An empty function still yields the key, with null as its value.
    status["lisy"] = lisy ? lisy() : nlohmann::json(nullptr);
    return status;
}

}  // namespace tiltor_driver::server::status
