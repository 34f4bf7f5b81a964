#pragma once

#include "base/json/CommandId.h"

#include <memory>
#include <string>
#include <vector>

class ICryptoProvider;

// What a session gathers before it builds a command that asks about the environment.

// The path of the provider's current key store when it is a file key store (kind 1); "" for any other
// store, for none and when the provider fails.
std::string getFileKeystorePath(const std::shared_ptr<ICryptoProvider>& provider);

// The answer's "addedInfo" for the request's extended detector numbers: this system collects nothing
// extra, so it is always empty.
std::string getAddedInfo(const std::vector<json_api::ExtCommandId>& numbers, const std::string& keystorePath);
