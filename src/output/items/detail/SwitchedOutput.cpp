#include "output/items/detail/SwitchedOutput.h"

#include <string>

#include "tiltor/utility/Log.h"

namespace tiltor_driver::output::items::detail {
namespace {

// What differs between the two kinds of output; plain function pointers suffice because the
// lambdas capture nothing.
struct Texts {
    std::string (*created)(const std::string& name, unsigned address, unsigned pin);
    std::string (*switched)(const std::string& name, bool on);
    bool released_when_destroyed;
    gpio::Load load;
};

// Has no general definition: an interface used here needs its own specialisation.
template <typename Interface>
const Texts& texts();

template <>
const Texts& texts<items::Lamp>() {
    // Built on first use and shared by all lamps; the language makes this initialisation
    // thread-safe.
    static const Texts lamp{
        [](const std::string& name, unsigned address, unsigned) {
            return "Created lamp " + name + " with address " + std::to_string(address);
        },
        [](const std::string& name, bool on) {
            return std::string(on ? "Activate" : "Deactivate") + " lamp " + name;
        },
        false, gpio::Load::lamp};
    return lamp;
}

// The creation text uses the third argument, the item's get_address(), where the lamp's uses the
// board address.
template <>
const Texts& texts<items::Flipper>() {
    static const Texts relay{[](const std::string& name, unsigned, unsigned pin) {
                                 return "Created Flipper relay " + name + " with address " +
                                        std::to_string(pin);
                             },
                             [](const std::string& name, bool on) {
                                 return "Flipper " + name + (on ? "activated" : "deactivated");
                             },
                             true, gpio::Load::relay};
    return relay;
}

}  // namespace

template <typename Interface>
SwitchedOutput<Interface>::SwitchedOutput(std::shared_ptr<DriverBoardPinController> pin_controller,
                                          uint8_t address, uint8_t pin_base, std::string name,
                                          std::shared_ptr<utility::Log> log)
    : detail::DriverBoardItem(pin_controller, address, pin_base),
      detail::Item(std::move(name)),
      log(std::move(log)),
      pin_controller(std::move(pin_controller)),
      activated(false) {
    TILTOR_LOG(*this->log, info) << texts<Interface>().created(this->get_name(), address,
                                                               this->get_address());
}

// Members are still alive in the destructor body, so the pin controller can be used. A lamp is
// left in its last state.
template <typename Interface>
SwitchedOutput<Interface>::~SwitchedOutput() {
    if (texts<Interface>().released_when_destroyed) deactivate();
}

template <typename Interface>
void SwitchedOutput<Interface>::activate() {
    TILTOR_LOG(*log, info) << texts<Interface>().switched(this->get_name(), true);
    switch_quietly(true);
}

template <typename Interface>
void SwitchedOutput<Interface>::deactivate() {
    TILTOR_LOG(*log, info) << texts<Interface>().switched(this->get_name(), false);
    switch_quietly(false);
}

template <typename Interface>
bool SwitchedOutput<Interface>::is_activated() const {
    return activated;
}

// The flag changes before the controller call, so a reader may see the new state while the pin
// change is still being carried out.
template <typename Interface>
void SwitchedOutput<Interface>::switch_quietly(bool on) {
    activated = on;
    const gpio::Load load = texts<Interface>().load;
    on ? pin_controller->activate(*this, load) : pin_controller->deactivate(*this, load);
}

template <typename Interface>
void SwitchedOutput<Interface>::post(bool on) {
    TILTOR_LOG(*log, debug) << texts<Interface>().switched(this->get_name(), on);
    activated = on;
    pin_controller->post(*this, on, texts<Interface>().load);
}

// The member bodies exist only here, and the header declares both instantiations extern. A further
// interface needs a line in both places, besides its texts.
template class SwitchedOutput<items::Lamp>;
template class SwitchedOutput<items::Flipper>;

}  // namespace tiltor_driver::output::items::detail
