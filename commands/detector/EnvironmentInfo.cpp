/*
 * Finds the path of a file key store and gives the added text of an answer; any exception while
 * reading the store yields an empty path.
 */
#include "commands/detector/EnvironmentInfo.h"

#include "provider/facade/ICryptoProvider.h"

std::string getFileKeystorePath(const std::shared_ptr<ICryptoProvider>& provider)
{
    try {
        const KeyStoreInfo info = provider->getKeyStoreInfo();
        return info.type == 1 ? info.id : std::string();
    } catch (...) {
        return {};
    }
}

std::string getAddedInfo(const std::vector<json_api::ExtCommandId>& numbers, const std::string& keystorePath)
{
    (void)numbers;
    (void)keystorePath;
    return {};
}
