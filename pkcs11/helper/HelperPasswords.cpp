// Meta objects, and key passwords kept in a key's label.
#include "pkcs11/helper/Helper.h"

#include "base/text/SecureZero.h"
#include "pkcs11/binding/AttributeValues.h"
#include "pkcs11/helper/AttributeTemplate.h"
#include "pkcs11/helper/Mechanisms.h"
#include "provider/errors/ProviderErrors.h"
#include "provider/keys/MetaInfoContainer.h"

#include <optional>
#include <stdexcept>

namespace pkcs11
{

namespace
{

ByteVector labelBytes(const std::string& label)
{
    return ByteVector(label.begin(), label.end());
}

// Both lengths are public; only the bytes are compared, all of them, whatever the first difference.
bool equalHashes(const ByteVector& stored, const PasswordHash& given)
{
    if (stored.size() != given.size())
        return false;
    unsigned char difference = 0;
    // A bit once set in the result stays set: 0x12 against 0x13 gives 0x01, and equal bytes after
    // it cannot clear that.
    for (std::size_t i = 0; i < stored.size(); ++i)
        difference |= static_cast<unsigned char>(stored[i] ^ given[i]);
    return difference == 0;
}

} // namespace

// Label, class and CKA_MODIFIABLE are what metaObjectId later searches by, so a change to them
// here must be made there too.
CK_OBJECT_HANDLE Helper::createMetaInfo(const std::string& label, bool mark)
{
    AttributeTemplate meta;
    meta.add(CKA_TOKEN, TRUE_VALUE)
        .add(CKA_MODIFIABLE, TRUE_VALUE)
        .add(CKA_VALUE, MetaInfoContainer().data())
        .add(CKA_LABEL, labelBytes(label))
        .add(CKA_CLASS, DATA_VALUE)
        .add(CKA_PRIVATE, TRUE_VALUE);
    if (mark)
        meta.add(CKA_APPLICATION, PELMO2_VALUE).add(CKA_META_MARK, FALSE_VALUE);
    return createObject(meta.get());
}

// Without the mark the search is the wider one: it also matches marked objects with the same
// label. Of several matches the first is taken.
CK_OBJECT_HANDLE Helper::metaObjectId(const std::string& label, bool mark)
{
    AttributeTemplate search;
    search.add(CKA_CLASS, DATA_VALUE).add(CKA_LABEL, labelBytes(label)).add(CKA_MODIFIABLE, TRUE_VALUE);
    if (mark)
        search.add(CKA_APPLICATION, PELMO2_VALUE).add(CKA_META_MARK, FALSE_VALUE);
    const std::vector<CK_OBJECT_HANDLE> found = findObjects(search.get());
    if (found.empty())
        throw KeyNotFound();
    return found.front();
}

void Helper::deleteMetaInfo(const std::string& label, bool mark)
{
    deleteObject(metaObjectId(label, mark));
}

// Returns normally when the password fits or the key has none; each refusal is an exception. The
// try counter is kept in the key's label, so it lasts beyond this session.
void Helper::verifyKeyPassword(CK_OBJECT_HANDLE key, const PasswordHash& hash, bool countFailures)
{
    std::optional<MetaInfoContainer> container;
    try {
        container.emplace(readStringAttribute(key, CKA_LABEL), false);
    } catch (...) {
        return; // a label that is no container: the key has no password
    }
    if (!container->hasPass())
        return;
    // Comes before the comparison, so a blocked key refuses even the right password.
    if (container->failedTries() >= container->maxTries())
        throw KeyBlocked();
    if (equalHashes(container->passHash(), hash)) {
        // The label is rewritten only when there are failures to clear, which spares the token a
        // write on an ordinary success.
        if (container->failedTries() != 0) {
            container->setFailedTries(0);
            writeAttribute(key, container->base64(), CKA_LABEL);
        }
        return;
    }
    if (countFailures) {
        // The counter is below maxTries here, so adding one cannot take it past that limit.
        container->setFailedTries(static_cast<std::uint8_t>(container->failedTries() + 1));
        writeAttribute(key, container->base64(), CKA_LABEL);
    }
    // Tells the tries left after this one. With a maximum of 5 and 2 earlier failures, a counted
    // failure reports 2 and an uncounted one 3.
    throw InvalidPassword(container->maxTries() - container->failedTries());
}

// Gives changeKeyPassword something to fill in whatever the label holds. Exceptions other than
// invalid_argument go on to the caller.
MetaInfoContainer Helper::labelContainer(CK_OBJECT_HANDLE key)
{
    try {
        return MetaInfoContainer(readStringAttribute(key, CKA_LABEL), true);
    } catch (const std::invalid_argument&) {
        return MetaInfoContainer(); // plain text that is no Base64
    }
}

void Helper::changeKeyPassword(CK_OBJECT_HANDLE key, const PasswordHash& hash, std::uint8_t maxTries)
{
    MetaInfoContainer container = labelContainer(key);
    ByteVector copy(hash.begin(), hash.end());
    container.setPassHash(copy);
    qs::secureZero(&copy);
    container.setMaxTries(maxTries);
    // The new password starts with all its tries, and a key that was blocked is usable again.
    container.setFailedTries(0);
    // Hash, limit and counter reach the token in a single write, so they cannot get out of step
    // with each other.
    writeAttribute(key, container.base64(), CKA_LABEL);
}

} // namespace pkcs11
