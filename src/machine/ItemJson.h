#pragma once
// How each kind of item is written: one function a kind, for the command socket's replies and
// the panel's state alike, so that a lamp is written in one place.

#include <nlohmann/json.hpp>

#include "rules/RuleEngine.h"
#include "tiltor/input/InputDriver.h"
#include "tiltor/output/items/Display.h"
#include "tiltor/output/items/Solenoid.h"
#include "tiltor/output/items/Sound.h"
#include "tiltor/output/items/SwitchedOutput.h"

namespace tiltor_driver::machine {

/// Who an item is written for: the command socket's listing of its kind, the command socket's
/// answer about that one item ("state"), or the panel, which shows each item on or off.
enum class View { listing, one, panel };

/// A lamp or flipper relay: {"activated","name"}, activated as commanded but false while the
/// board holds every output low (`held_low`); the panel's {"name","on"}, as commanded.
nlohmann::json item_json(const output::items::SwitchedOutput& item, View view, bool held_low);
/// {"name"}; one: and "busy" (pulsing or resting) and "milliseconds" (its document's pulse);
/// the panel's {"name","on"}, on while busy.
nlohmann::json item_json(const output::items::Solenoid& solenoid, View view);
/// {"id","name"}; one: and "playing"; the panel's {"name","on"}, on while playing.
nlohmann::json item_json(const output::items::Sound& sound, View view);
/// {"content","digits","number"}; the panel's adds "lit" (`lit`: the board's displays are).
nlohmann::json item_json(const output::items::Display& display, View view, bool lit);
/// {"address","closed","name"}, for every view.
nlohmann::json item_json(const input::SwitchState& state);
/// {"enabled","name","switch", <action>: <target>} and "stepped_aside_for" when it is; the
/// panel's {"action","enabled","name","stepped_aside_for","switch","target"}.
nlohmann::json item_json(const rules::RuleState& rule, View view);

}  // namespace tiltor_driver::machine
