/*
 * Builds one simulated token per store id, each in its own reader, then puts the module's test
 * form in place; the destructor takes all of it down again.
 */
#include "commands/crypto/tests/VuderTokensInReaders.h"

#include "testing/didavo_sim/sim_token.h"

VuderTokensInReaders::VuderTokensInReaders(const std::vector<std::string>& storeIds, const std::string& userPin)
{
    pcsc_fake::reset();
    for (const std::string& storeId : storeIds) {
        std::shared_ptr<cardsim::VuderCard> card(
            cardsim::VuderCard::personalised(didavo_sim::referenceOf(userPin),
                                             didavo_sim::referenceOf(didavo_sim::SO_PIN))
                .release());
        // The store id goes after six fixed characters, so "123456" gives the serial
        // "ZZ0000123456".
        card->serial = {'Z', 'Z', '0', '0', '0', '0'};
        card->serial.insert(card->serial.end(), storeId.begin(), storeId.end());
        // Numbered by the readers added so far: "Sim Reader 00", then "Sim Reader 01".
        readers_.push_back("Sim Reader 0" + std::to_string(readers_.size()));
        pcsc_fake::add_reader(readers_.back());
        pcsc_fake::insert_card(readers_.back(), card);
        cards_.push_back(card);
    }
    didavo_sim::placeOwnModule(DIDAVO_SIM_PATH);
}

VuderTokensInReaders::~VuderTokensInReaders()
{
    // The cards' keys live in OpenSSL objects, which must go before OpenSSL's clean-up at exit.
    for (const std::string& reader : readers_)
        pcsc_fake::remove_card(reader);
    cards_.clear();
    didavo_sim::removeModuleFolder();
}
