/*
 * Construction inserts the simulated token before placing the module; destruction removes the
 * token, its handle, then the folder.
 */
#include "commands/crypto/tests/OwnModuleInReader.h"

#include "testing/didavo_sim/sim_token.h"

OwnModuleInReader::OwnModuleInReader() : card_(didavo_sim::insertToken())
{
    didavo_sim::placeOwnModule(DIDAVO_SIM_PATH);
}

OwnModuleInReader::~OwnModuleInReader()
{
    didavo_sim::removeToken();
    card_.reset();
    didavo_sim::removeModuleFolder();
}
