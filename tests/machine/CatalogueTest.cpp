// MPF's numbers for this machine's items: one item added to a document (at its end) moves no
// other number, a solenoid added moving no flipper relay above all.
#include <gtest/gtest.h>

#include "tiltor/machine/Catalogue.h"

using tiltor_driver::machine::Catalogue;

namespace {

// Every item's number, by name.
// A catalogue of these lamps, solenoids and flipper relays.
Catalogue of(std::vector<std::string> lamps, std::vector<std::string> solenoids,
             std::vector<std::string> flippers) {
    Catalogue catalogue;
    catalogue.lamps = std::move(lamps);
    catalogue.solenoids = std::move(solenoids);
    catalogue.flippers = std::move(flippers);
    return catalogue;
}

std::map<std::string, int> numbers(const Catalogue& numbering) {
    std::map<std::string, int> all;
    for (size_t i = 0; i < numbering.solenoids.size(); ++i)
        all["coil " + numbering.solenoids[i]] = static_cast<int>(i);
    for (size_t i = 0; i < numbering.flippers.size(); ++i)
        all["coil " + numbering.flippers[i]] = numbering.flipper_number(i);
    for (size_t i = 0; i < numbering.lamps.size(); ++i)
        all["lamp " + numbering.lamps[i]] = static_cast<int>(i);
    return all;
}

}  // namespace

TEST(Catalogue, AnItemAddedMovesNoOtherNumber) {
    const Catalogue before = of({"Tilt", "Match"}, {"Kicker", "Knocker"}, {"Left", "Right"});
    struct Case {
        const char* name;
        Catalogue after;
    };
    const std::vector<Case> cases = {
        {"a solenoid", of({"Tilt", "Match"}, {"Kicker", "Knocker", "Bell"}, {"Left", "Right"})},
        {"a flipper relay", of({"Tilt", "Match"}, {"Kicker", "Knocker"}, {"Left", "Right", "Up"})},
        {"a lamp", of({"Tilt", "Match", "Special"}, {"Kicker", "Knocker"}, {"Left", "Right"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto now = numbers(c.after);
        for (const auto& [item, number] : numbers(before)) EXPECT_EQ(now.at(item), number) << item;
        EXPECT_EQ(now.size(), numbers(before).size() + 1);
    }
    EXPECT_EQ(before.flipper_number(0), 64);
    EXPECT_EQ(before.coil_count(), 66u);
    EXPECT_EQ(before.listing(),
              (std::vector<std::string>{"lisy: coils 0 Kicker, 1 Knocker, 64 Left, 65 Right",
                                        "lisy: lamps 0 Tilt, 1 Match"}));
}
