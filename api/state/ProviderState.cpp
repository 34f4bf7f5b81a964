#include "api/state/ProviderState.h"

#include "pki/asn1/Tlv.h"
#include "pki/cms/Pkcs7.h"
#include "provider/facade/ICryptoProvider.h"

namespace cryptoprovider
{

State::State(const std::shared_ptr<ICryptoProvider>& provider) : provider_(provider)
{
    try {
        store_ = provider_->getKeyStoreInfo();
        keyAlias_ = provider_->getKeyInfo().keyAlias;
    } catch (...) {
        // What was read before the failure stays saved.
    }
}

State::~State()
{
    try {
        provider_->forgetKeyStore();
        if (!store_.id.empty())
            provider_->selectKeyStore(store_.type, store_.id, false);
        if (!keyAlias_.empty())
            provider_->setKey(keyAlias_);
    } catch (...) {
    }
}

} // namespace cryptoprovider

bool isCmsSign(const std::vector<std::uint8_t>& data)
{
    static const ByteVector SIGNED_DATA_TYPE = der::encode(SIGNED_DATA_OID);
    try {
        const Tlv outer(data);
        if (outer.tag() != 0x30)
            return false;
        return Tlv(outer.value()).data() == SIGNED_DATA_TYPE;
    } catch (...) {
        return false;
    }
}
