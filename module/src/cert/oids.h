/* Object identifiers the module's certificate code uses, as arrays of 32-bit arcs; each NAME has
 * its arc count in NAME_LEN. */
#ifndef DIDAVO_CERT_OIDS_H
#define DIDAVO_CERT_OIDS_H

#include <stdint.h>

#define id_cp_gost_r3411_r3410el_LEN 6u /* 1.2.643.2.2.3 */
extern const uint32_t id_cp_gost_r3411_r3410el[id_cp_gost_r3411_r3410el_LEN];
#define id_tc26_signwithdigest_gost3410_12_256_LEN 8u /* 1.2.643.7.1.1.3.2 */
extern const uint32_t id_tc26_signwithdigest_gost3410_12_256[id_tc26_signwithdigest_gost3410_12_256_LEN];
#define id_tc26_signwithdigest_gost3410_12_512_LEN 8u /* 1.2.643.7.1.1.3.3 */
extern const uint32_t id_tc26_signwithdigest_gost3410_12_512[id_tc26_signwithdigest_gost3410_12_512_LEN];
#define id_tc26_signwithdigest_prefix_LEN 7u /* 1.2.643.7.1.1.3 */
extern const uint32_t id_tc26_signwithdigest_prefix[id_tc26_signwithdigest_prefix_LEN];
#define id_tc26_gost3410_12_256_LEN 8u /* 1.2.643.7.1.1.1.1 */
extern const uint32_t id_tc26_gost3410_12_256[id_tc26_gost3410_12_256_LEN];
#define id_tc26_gost3410_12_512_LEN 8u /* 1.2.643.7.1.1.1.2 */
extern const uint32_t id_tc26_gost3410_12_512[id_tc26_gost3410_12_512_LEN];
#define id_GostR3411_94_CryptoProParamSet_LEN 7u /* 1.2.643.2.2.30.1 */
extern const uint32_t id_GostR3411_94_CryptoProParamSet[id_GostR3411_94_CryptoProParamSet_LEN];
#define id_tc26_gost3411_12_256_LEN 8u /* 1.2.643.7.1.1.2.2 */
extern const uint32_t id_tc26_gost3411_12_256[id_tc26_gost3411_12_256_LEN];
#define id_tc26_gost3411_12_512_LEN 8u /* 1.2.643.7.1.1.2.3 */
extern const uint32_t id_tc26_gost3411_12_512[id_tc26_gost3411_12_512_LEN];
#define id_GostR3410_2001_CryptoPro_A_ParamSet_LEN 7u /* 1.2.643.2.2.35.1 */
extern const uint32_t id_GostR3410_2001_CryptoPro_A_ParamSet[id_GostR3410_2001_CryptoPro_A_ParamSet_LEN];
#define id_GostR3410_2001_CryptoPro_B_ParamSet_LEN 7u /* 1.2.643.2.2.35.2 */
extern const uint32_t id_GostR3410_2001_CryptoPro_B_ParamSet[id_GostR3410_2001_CryptoPro_B_ParamSet_LEN];
#define id_GostR3410_2001_CryptoPro_C_ParamSet_LEN 7u /* 1.2.643.2.2.35.3 */
extern const uint32_t id_GostR3410_2001_CryptoPro_C_ParamSet[id_GostR3410_2001_CryptoPro_C_ParamSet_LEN];
#define id_GostR3410_2001_CryptoPro_XchA_ParamSet_LEN 7u /* 1.2.643.2.2.36.0 */
extern const uint32_t id_GostR3410_2001_CryptoPro_XchA_ParamSet[id_GostR3410_2001_CryptoPro_XchA_ParamSet_LEN];
#define id_GostR3410_2001_CryptoPro_XchB_ParamSet_LEN 7u /* 1.2.643.2.2.36.1 */
extern const uint32_t id_GostR3410_2001_CryptoPro_XchB_ParamSet[id_GostR3410_2001_CryptoPro_XchB_ParamSet_LEN];
#define id_tc26_gost_3410_12_256_paramSetA_LEN 9u /* 1.2.643.7.1.2.1.1.1 */
extern const uint32_t id_tc26_gost_3410_12_256_paramSetA[id_tc26_gost_3410_12_256_paramSetA_LEN];
#define id_tc26_gost_3410_12_512_paramSetA_LEN 9u /* 1.2.643.7.1.2.1.2.1 */
extern const uint32_t id_tc26_gost_3410_12_512_paramSetA[id_tc26_gost_3410_12_512_paramSetA_LEN];
#define id_tc26_gost_3410_12_512_paramSetB_LEN 9u /* 1.2.643.7.1.2.1.2.2 */
extern const uint32_t id_tc26_gost_3410_12_512_paramSetB[id_tc26_gost_3410_12_512_paramSetB_LEN];
#define id_tc26_gost_3410_12_512_paramSetC_LEN 9u /* 1.2.643.7.1.2.1.2.3 */
extern const uint32_t id_tc26_gost_3410_12_512_paramSetC[id_tc26_gost_3410_12_512_paramSetC_LEN];
#define id_tc26_gost_3410_12_256_constants_LEN 8u /* 1.2.643.7.1.2.1.1 */
extern const uint32_t id_tc26_gost_3410_12_256_constants[id_tc26_gost_3410_12_256_constants_LEN];
#define id_tc26_gost_3410_12_512_constants_LEN 8u /* 1.2.643.7.1.2.1.2 */
extern const uint32_t id_tc26_gost_3410_12_512_constants[id_tc26_gost_3410_12_512_constants_LEN];
#define id_GostR3410_2001_signParamSets_LEN 6u /* 1.2.643.2.2.35 */
extern const uint32_t id_GostR3410_2001_signParamSets[id_GostR3410_2001_signParamSets_LEN];
#define id_GostR3410_2001_exchParamSets_LEN 6u /* 1.2.643.2.2.36 */
extern const uint32_t id_GostR3410_2001_exchParamSets[id_GostR3410_2001_exchParamSets_LEN];
#define EXTENSION_REQUEST_LEN 7u /* 1.2.840.113549.1.9.14 */
extern const uint32_t EXTENSION_REQUEST[EXTENSION_REQUEST_LEN];
#define KI_NAME_LEN 4u /* 2.5.4.2 */
extern const uint32_t KI_NAME[KI_NAME_LEN];
#define CN_NAME_LEN 4u /* 2.5.4.3 */
extern const uint32_t CN_NAME[CN_NAME_LEN];
#define SN_NAME_LEN 4u /* 2.5.4.4 */
extern const uint32_t SN_NAME[SN_NAME_LEN];
#define SERIAL_NAME_LEN 4u /* 2.5.4.5 */
extern const uint32_t SERIAL_NAME[SERIAL_NAME_LEN];
#define C_NAME_LEN 4u /* 2.5.4.6 */
extern const uint32_t C_NAME[C_NAME_LEN];
#define L_NAME_LEN 4u /* 2.5.4.7 */
extern const uint32_t L_NAME[L_NAME_LEN];
#define ST_NAME_LEN 4u /* 2.5.4.8 */
extern const uint32_t ST_NAME[ST_NAME_LEN];
#define STREET_NAME_LEN 4u /* 2.5.4.9 */
extern const uint32_t STREET_NAME[STREET_NAME_LEN];
#define ORG_NAME_LEN 4u /* 2.5.4.10 */
extern const uint32_t ORG_NAME[ORG_NAME_LEN];
#define UNIT_NAME_LEN 4u /* 2.5.4.11 */
extern const uint32_t UNIT_NAME[UNIT_NAME_LEN];
#define TITLE_NAME_LEN 4u /* 2.5.4.12 */
extern const uint32_t TITLE_NAME[TITLE_NAME_LEN];
#define DESCR_NAME_LEN 4u /* 2.5.4.13 */
extern const uint32_t DESCR_NAME[DESCR_NAME_LEN];
#define BUSINESS_NAME_LEN 4u /* 2.5.4.15 */
extern const uint32_t BUSINESS_NAME[BUSINESS_NAME_LEN];
#define POSTALA_NAME_LEN 4u /* 2.5.4.16 */
extern const uint32_t POSTALA_NAME[POSTALA_NAME_LEN];
#define POSTALC_NAME_LEN 4u /* 2.5.4.17 */
extern const uint32_t POSTALC_NAME[POSTALC_NAME_LEN];
#define POSTALB_NAME_LEN 4u /* 2.5.4.18 */
extern const uint32_t POSTALB_NAME[POSTALB_NAME_LEN];
#define GIVEN_NAME_LEN 4u /* 2.5.4.42 */
extern const uint32_t GIVEN_NAME[GIVEN_NAME_LEN];
#define PSEUDONYM_NAME_LEN 4u /* 2.5.4.65 */
extern const uint32_t PSEUDONYM_NAME[PSEUDONYM_NAME_LEN];
#define EMAIL_NAME_LEN 7u /* 1.2.840.113549.1.9.1 */
extern const uint32_t EMAIL_NAME[EMAIL_NAME_LEN];
#define UNSTR_NAME_LEN 7u /* 1.2.840.113549.1.9.2 */
extern const uint32_t UNSTR_NAME[UNSTR_NAME_LEN];
#define CA_RU1_NAME_LEN 7u /* 1.2.643.3.131.1.1 */
extern const uint32_t CA_RU1_NAME[CA_RU1_NAME_LEN];
#define CA_RU2_NAME_LEN 7u /* 1.2.643.3.141.1.1 */
extern const uint32_t CA_RU2_NAME[CA_RU2_NAME_LEN];
#define CA_RU3_NAME_LEN 7u /* 1.2.643.3.141.1.2 */
extern const uint32_t CA_RU3_NAME[CA_RU3_NAME_LEN];
#define CA_RU4_NAME_LEN 5u /* 1.2.643.100.1 */
extern const uint32_t CA_RU4_NAME[CA_RU4_NAME_LEN];
#define CA_RU5_NAME_LEN 5u /* 1.2.643.100.3 */
extern const uint32_t CA_RU5_NAME[CA_RU5_NAME_LEN];
#define CA_RU6_NAME_LEN 5u /* 1.2.643.100.5 */
extern const uint32_t CA_RU6_NAME[CA_RU6_NAME_LEN];
#define DUMMY_ATTR_LEN 3u /* 1.2.643 */
extern const uint32_t DUMMY_ATTR[DUMMY_ATTR_LEN];
#define KEY_USAGE_EXTENSION_LEN 4u /* 2.5.29.15 */
extern const uint32_t KEY_USAGE_EXTENSION[KEY_USAGE_EXTENSION_LEN];
#define EXT_KEY_USAGE_EXTENSION_LEN 4u /* 2.5.29.37 */
extern const uint32_t EXT_KEY_USAGE_EXTENSION[EXT_KEY_USAGE_EXTENSION_LEN];
#define SUBJECT_KEY_IDENTIFIER_EXTENSION_LEN 4u /* 2.5.29.14 */
extern const uint32_t SUBJECT_KEY_IDENTIFIER_EXTENSION[SUBJECT_KEY_IDENTIFIER_EXTENSION_LEN];
#define SUBJECT_ALT_NAME_EXTENSION_LEN 4u /* 2.5.29.17 */
extern const uint32_t SUBJECT_ALT_NAME_EXTENSION[SUBJECT_ALT_NAME_EXTENSION_LEN];
#define CERTIFICATE_POLICIES_EXTENSION_LEN 4u /* 2.5.29.32 */
extern const uint32_t CERTIFICATE_POLICIES_EXTENSION[CERTIFICATE_POLICIES_EXTENSION_LEN];
#define SUBJECT_DIRECTORY_ATTRIBUTES_EXTENSION_LEN 4u /* 2.5.29.9 */
extern const uint32_t SUBJECT_DIRECTORY_ATTRIBUTES_EXTENSION[SUBJECT_DIRECTORY_ATTRIBUTES_EXTENSION_LEN];
#define PRIVATE_KEY_USAGE_PERIOD_EXTENSION_LEN 4u /* 2.5.29.16 */
extern const uint32_t PRIVATE_KEY_USAGE_PERIOD_EXTENSION[PRIVATE_KEY_USAGE_PERIOD_EXTENSION_LEN];
#define ISSUER_ALT_NAME_EXTENSION_LEN 4u /* 2.5.29.18 */
extern const uint32_t ISSUER_ALT_NAME_EXTENSION[ISSUER_ALT_NAME_EXTENSION_LEN];
#define BASIC_CONSTRAINTS_EXTENSION_LEN 4u /* 2.5.29.19 */
extern const uint32_t BASIC_CONSTRAINTS_EXTENSION[BASIC_CONSTRAINTS_EXTENSION_LEN];
#define CRL_NUMBER_EXTENSION_LEN 4u /* 2.5.29.20 */
extern const uint32_t CRL_NUMBER_EXTENSION[CRL_NUMBER_EXTENSION_LEN];
#define CRL_REASON_EXTENSION_LEN 4u /* 2.5.29.21 */
extern const uint32_t CRL_REASON_EXTENSION[CRL_REASON_EXTENSION_LEN];
#define HOLD_INSTRUCTION_CODE_EXTENSION_LEN 4u /* 2.5.29.23 */
extern const uint32_t HOLD_INSTRUCTION_CODE_EXTENSION[HOLD_INSTRUCTION_CODE_EXTENSION_LEN];
#define INVALIDITY_DATE_EXTENSION_LEN 4u /* 2.5.29.24 */
extern const uint32_t INVALIDITY_DATE_EXTENSION[INVALIDITY_DATE_EXTENSION_LEN];
#define DELTA_CRL_INDICATOR_EXTENSION_LEN 4u /* 2.5.29.27 */
extern const uint32_t DELTA_CRL_INDICATOR_EXTENSION[DELTA_CRL_INDICATOR_EXTENSION_LEN];
#define CERTIFICATE_ISSUER_EXTENSION_LEN 4u /* 2.5.29.29 */
extern const uint32_t CERTIFICATE_ISSUER_EXTENSION[CERTIFICATE_ISSUER_EXTENSION_LEN];
#define CRL_DISTRIBUTION_POINTS_EXTENSION_LEN 4u /* 2.5.29.31 */
extern const uint32_t CRL_DISTRIBUTION_POINTS_EXTENSION[CRL_DISTRIBUTION_POINTS_EXTENSION_LEN];
#define AUTHORITY_KEY_IDENTIFIER_EXTENSION_LEN 4u /* 2.5.29.35 */
extern const uint32_t AUTHORITY_KEY_IDENTIFIER_EXTENSION[AUTHORITY_KEY_IDENTIFIER_EXTENSION_LEN];
#define FRESHEST_CRL_EXTENSION_LEN 4u /* 2.5.29.46 */
extern const uint32_t FRESHEST_CRL_EXTENSION[FRESHEST_CRL_EXTENSION_LEN];
#define AUTHORITY_INFO_ACCESS_EXTENSION_LEN 9u /* 1.3.6.1.5.5.7.1.1 */
extern const uint32_t AUTHORITY_INFO_ACCESS_EXTENSION[AUTHORITY_INFO_ACCESS_EXTENSION_LEN];
#define QC_STATEMENTS_EXTENSION_LEN 9u /* 1.3.6.1.5.5.7.1.3 */
extern const uint32_t QC_STATEMENTS_EXTENSION[QC_STATEMENTS_EXTENSION_LEN];
#define SUBJECT_INFO_ACCESS_EXTENSION_LEN 9u /* 1.3.6.1.5.5.7.1.11 */
extern const uint32_t SUBJECT_INFO_ACCESS_EXTENSION[SUBJECT_INFO_ACCESS_EXTENSION_LEN];
#define NONCE_EXTENSION_LEN 10u /* 1.3.6.1.5.5.7.48.1.2 */
extern const uint32_t NONCE_EXTENSION[NONCE_EXTENSION_LEN];
#define CRL_ID_EXTENSION_LEN 10u /* 1.3.6.1.5.5.7.48.1.3 */
extern const uint32_t CRL_ID_EXTENSION[CRL_ID_EXTENSION_LEN];
#define ACCEPTABLE_RESPONSES_EXTENSION_LEN 10u /* 1.3.6.1.5.5.7.48.1.4 */
extern const uint32_t ACCEPTABLE_RESPONSES_EXTENSION[ACCEPTABLE_RESPONSES_EXTENSION_LEN];
#define ARCHIVE_CUTOFF_EXTENSION_LEN 10u /* 1.3.6.1.5.5.7.48.1.6 */
extern const uint32_t ARCHIVE_CUTOFF_EXTENSION[ARCHIVE_CUTOFF_EXTENSION_LEN];
#define SERVICE_LOCATOR_EXTENSION_LEN 10u /* 1.3.6.1.5.5.7.48.1.7 */
extern const uint32_t SERVICE_LOCATOR_EXTENSION[SERVICE_LOCATOR_EXTENSION_LEN];
#define OWNERS_DEVICE_EXTENSION_LEN 5u /* 1.2.643.100.111 */
extern const uint32_t OWNERS_DEVICE_EXTENSION[OWNERS_DEVICE_EXTENSION_LEN];

#endif
