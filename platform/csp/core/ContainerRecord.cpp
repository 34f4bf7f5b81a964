/*
 * Translates a container record to and from its DER file: a sequence of the names, the key part if
 * there is a key, the MAC and an optional certificate. encodeContainer and authenticatedContent
 * share namePart and keyPart, so the MAC covers the same bytes that are written. The reading side
 * takes the fields in the order they were written, so both sides must change together. Decoding
 * checks structure only and does not verify the MAC.
 */
#include "platform/csp/core/ContainerRecord.h"

#include "platform/csp/core/CspError.h"

namespace csp
{

namespace
{

constexpr std::uint64_t FORMAT_VERSION = 1;

der::Bytes keyPart(const ContainerRecord& record)
{
    // Empty bytes add nothing to the enclosing sequence, so the element is simply absent and the
    // decoder notices that by its tag.
    if (!record.hasKey())
        return {};
    return der::tlv(der::CONTEXT_0,
                    der::sequence({der::integer(record.keySpec), der::integer(record.publicKey.algorithm->keyAlgorithm),
                                   der::objectId(record.publicKey.paramSet),
                                   der::objectId(record.publicKey.digestParamSet), der::octets(record.publicKey.point),
                                   der::integer(record.iterations), der::octets(record.salt), der::octets(record.iv),
                                   der::octets(record.sealedKey)}));
}

der::Bytes namePart(const ContainerRecord& record)
{
    return der::sequence({der::integer(FORMAT_VERSION), der::octets(record.uniqueName), der::octets(record.reader),
                          der::octets(record.name)});
}

der::View bytesOf(der::Reader& reader)
{
    // The view points into the file's bytes, so callers copy it into the record before those bytes
    // go away.
    return reader.expect(der::OCTET_STRING);
}

void readKeyPart(ContainerRecord& record, der::View content)
{
    der::Reader key(der::Reader(content).expect(der::SEQUENCE));
    record.keySpec = static_cast<DWORD>(key.integer());
    // A stored 0 has to be refused too, since hasKey would then deny a key that the file does
    // hold.
    if (record.keySpec != AT_KEYEXCHANGE && record.keySpec != AT_SIGNATURE)
        throw CspError(NTE_BAD_DATA);
    record.publicKey.algorithm = gostAlgorithmById(static_cast<ALG_ID>(key.integer()));
    // With this check, a decoded record that has a key also has an algorithm, which keyPart
    // dereferences without asking.
    if (record.publicKey.algorithm == nullptr)
        throw CspError(NTE_BAD_DATA);
    record.publicKey.paramSet = der::objectIdText(key.expect(der::OBJECT));
    record.publicKey.digestParamSet = der::objectIdText(key.expect(der::OBJECT));
    const der::View point = bytesOf(key);
    record.publicKey.point.assign(point.begin(), point.end());
    record.iterations = static_cast<std::uint32_t>(key.integer());
    const der::View salt = bytesOf(key);
    const der::View iv = bytesOf(key);
    const der::View sealed = bytesOf(key);
    record.salt.assign(salt.begin(), salt.end());
    record.iv.assign(iv.begin(), iv.end());
    record.sealedKey.assign(sealed.begin(), sealed.end());
}

} // namespace

der::Bytes authenticatedContent(const ContainerRecord& record)
{
    return der::sequence({namePart(record), keyPart(record)});
}

der::Bytes encodeContainer(const ContainerRecord& record)
{
    der::Bytes certificate;
    // Without a certificate the variable stays empty and no element is written for it.
    if (!record.certificate.empty())
        certificate = der::tlv(der::CONTEXT_1, der::octets(record.certificate));
    return der::sequence({namePart(record), keyPart(record), der::octets(record.mac), certificate});
}

ContainerRecord decodeContainer(der::View bytes)
{
    der::Reader outer(bytes);
    der::Reader file(outer.expect(der::SEQUENCE));
    // The file must be exactly one sequence; bytes after it make it damaged.
    if (!outer.atEnd())
        throw CspError(NTE_BAD_DATA);
    ContainerRecord record;
    der::Reader names(file.expect(der::SEQUENCE));
    // The version comes before the other fields, so a file of another format is refused before its
    // contents are interpreted.
    if (names.integer() != FORMAT_VERSION)
        throw CspError(NTE_BAD_DATA);
    record.uniqueName = names.text();
    record.reader = names.text();
    record.name = names.text();
    // The key part is optional but the MAC is not, so peekTag may throw here when nothing follows
    // the names.
    if (file.peekTag() == der::CONTEXT_0)
        readKeyPart(record, file.expect(der::CONTEXT_0));
    const der::View mac = bytesOf(file);
    record.mac.assign(mac.begin(), mac.end());
    if (!file.atEnd()) {
        der::Reader certificate(file.expect(der::CONTEXT_1));
        const der::View encoded = bytesOf(certificate);
        record.certificate.assign(encoded.begin(), encoded.end());
    }
    if (!file.atEnd())
        throw CspError(NTE_BAD_DATA);
    return record;
}

} // namespace csp
