#include "pki/pkcs10/SubjectDN.h"

#include <cstddef>

#include "base/errors/Logger.h"
#include "base/text/Hex.h"
#include "pki/x509/CertOids.h"
#include "pki/x509/X509Errors.h"

namespace {

using der::TAG_IA5_STRING;
using der::TAG_NUMERIC_STRING;
using der::TAG_PRINTABLE_STRING;
using der::TAG_UTF8_STRING;

struct Row {
    const ObjectIdentifier* oid;
    Asn1Tag tag;
    std::string SubjectDN::*field;
};

// The order of the rows is the order of the RDNs written.
const Row ROWS[] = {
    {&cert::COUNTRY_NAME_OID, TAG_PRINTABLE_STRING, &SubjectDN::country},
    {&cert::STATE_OR_PROVINCE_NAME_OID, TAG_UTF8_STRING, &SubjectDN::stateOrProvince},
    {&cert::LOCALITY_NAME_OID, TAG_UTF8_STRING, &SubjectDN::locality},
    {&cert::ORGANIZATION_NAME_OID, TAG_UTF8_STRING, &SubjectDN::organization},
    {&cert::ORGANIZATIONAL_UNIT_NAME_OID, TAG_UTF8_STRING, &SubjectDN::organizationalUnit},
    {&cert::TITLE_OID, TAG_UTF8_STRING, &SubjectDN::title},
    {&cert::COMMON_NAME_OID, TAG_UTF8_STRING, &SubjectDN::commonName},
    {&cert::EMAIL_ADDRESS_OID, TAG_IA5_STRING, &SubjectDN::emailAddress},
    {&cert::SERIAL_NUMBER_OID, TAG_PRINTABLE_STRING, &SubjectDN::serialNumber},
    {&cert::PSEUDONYM_OID, TAG_UTF8_STRING, &SubjectDN::pseudonym},
    {&cert::POSTAL_ADDRESS_OID, TAG_UTF8_STRING, &SubjectDN::postalAddress},
    {&cert::UNSTRUCTURED_NAME_OID, TAG_UTF8_STRING, &SubjectDN::unstructedName},
    {&cert::SURNAME_OID, TAG_UTF8_STRING, &SubjectDN::surname},
    {&cert::GIVENNAME_OID, TAG_UTF8_STRING, &SubjectDN::givenName},
    {&cert::STREET_ADDRESS_OID, TAG_UTF8_STRING, &SubjectDN::streetAddress},
    {&cert::INN_OID, TAG_NUMERIC_STRING, &SubjectDN::inn},
    {&cert::RNS_FSS_OID, TAG_UTF8_STRING, &SubjectDN::rnsFss},
    {&cert::KP_FSS_OID, TAG_UTF8_STRING, &SubjectDN::kpFss},
    {&cert::OGRN_OID, TAG_NUMERIC_STRING, &SubjectDN::ogrn},
    {&cert::SNILS_OID, TAG_NUMERIC_STRING, &SubjectDN::snils},
    {&cert::OGRNIP_OID, TAG_NUMERIC_STRING, &SubjectDN::ogrnIp},
};

[[noreturn]] void incorrectSubject()
{
    qs::Logger("SubjectDNParser::parse").error("Incorrect subject number info");
    throw ParsePkcs10Error();
}

}  // namespace

SubjectDNParser::SubjectDNParser(const SubjectDN& subject)
{
    for (const Row& row : ROWS) entries_.push_back(Entry{*row.oid, row.tag, subject.*row.field});
}

ByteVector SubjectDNParser::encode() const
{
    der::ItemList rdns;
    for (const Entry& entry : entries_) {
        if (entry.value.empty()) continue;
        ByteVector value = der::encodeString(entry.tag, entry.value);
        if (entry.oid == cert::POSTAL_ADDRESS_OID) value = der::encode(der::ItemList{value});
        rdns.push_back(der::encode(der::ItemSet{der::encode(der::ItemList{der::encode(entry.oid), value})}));
    }
    return der::encode(rdns);
}

SubjectDN SubjectDNParser::parse(const ByteVector& name)
{
    const ByteVector postalAddress = der::encode(cert::POSTAL_ADDRESS_OID);
    // Read everything first so that a malformed Name leaves the table as it was.
    std::vector<std::pair<ByteVector, std::string>> attributes;
    for (const ByteVector& rdn : der::getSequense(name)) {
        const der::ItemSet members = der::getSet(rdn);
        if (members.size() != 1) incorrectSubject();
        const der::ItemList attribute = der::getSequense(*members.begin());
        if (attribute.size() != 2) incorrectSubject();
        ByteVector value = attribute[1];
        if (attribute[0] == postalAddress) value = der::getSequense(value).front();
        attributes.emplace_back(attribute[0], der::parseString(value));
    }
    for (const auto& [type, text] : attributes) set(type, text);
    return toSubject();
}

std::string SubjectDNParser::get(const ObjectIdentifier& oid) const
{
    for (const Entry& entry : entries_)
        if (entry.oid == oid) return entry.value;
    qs::Logger("SubjectDNParser::get").error("Subject field not found, oid: " + oid.toString());
    throw ParsePkcs10Error();
}

void SubjectDNParser::set(const ByteVector& oidItem, const std::string& value)
{
    for (Entry& entry : entries_) {
        if (der::encode(entry.oid) == oidItem) {
            entry.value = value;
            return;
        }
    }
    qs::Logger("SubjectDNParser::set").warning("Subject field not found, oid: " + conv::bytes_to_hex(oidItem));
}

SubjectDN SubjectDNParser::toSubject() const
{
    SubjectDN subject;
    for (std::size_t i = 0; i < std::size(ROWS); ++i) subject.*ROWS[i].field = get(*ROWS[i].oid);
    return subject;
}
