#pragma once

#include <string>
#include <vector>

#include "pki/asn1/ByteVector.h"
#include "pki/asn1/Der.h"
#include "pki/asn1/ObjectIdentifier.h"

// A subject as the request commands name its fields (UTF-8; empty means absent).
struct SubjectDN {
    std::string country;
    std::string stateOrProvince;
    std::string locality;
    std::string organization;
    std::string organizationalUnit;
    std::string title;
    std::string commonName;
    std::string emailAddress;
    std::string serialNumber;
    std::string pseudonym;
    std::string postalAddress;
    std::string unstructedName;
    std::string surname;
    std::string givenName;
    std::string streetAddress;
    std::string inn;
    std::string rnsFss;
    std::string kpFss;
    std::string ogrn;
    std::string snils;
    std::string ogrnIp;
};

// Turns a SubjectDN into a DER Name and back through one fixed table of attribute types and string
// types, one attribute per RDN, in table order.
class SubjectDNParser {
public:
    struct Entry {
        ObjectIdentifier oid;
        Asn1Tag tag;
        std::string value;
    };

    explicit SubjectDNParser(const SubjectDN& subject);

    ByteVector encode() const;
    // Reads a Name into the table (unknown attribute types are dropped) and returns the subject.
    SubjectDN parse(const ByteVector& name);
    // The value of the row with that type; a type outside the table raises ParsePkcs10Error.
    std::string get(const ObjectIdentifier& oid) const;
    // Sets the row whose type encodes to the given OID item; unknown types are ignored.
    void set(const ByteVector& oidItem, const std::string& value);

private:
    SubjectDN toSubject() const;

    std::vector<Entry> entries_;
};
