// Key renewal on one token, as a bank renews a user's key: generate a key pair, sign with it, destroy
// it, round after round. A destroyed key pair's slot serves the next one, so the token never fills up
// and each generation costs the token the same commands; the wipe frees every slot; a token whose
// slots all hold live keys still answers CKR_HOST_MEMORY.
#include <algorithm>
#include <functional>
#include <string>
#include <utility>

#include "module/tests/ops/ops_support.h"

extern "C" {
#include "module/src/ops/ops.h"
}

namespace {

using namespace ops_test;

class KeyRenewal : public OpsTest {
protected:
  const Bytes data = Bytes(100, 0x5A);

  // A signing key pair on the token; *commands gets the number of commands the token received for it.
  CK_RV generate(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE* pub, CK_OBJECT_HANDLE* priv, size_t* commands = nullptr)
  {
    CK_MECHANISM mech = {CKM_GOSTR3410_KEY_PAIR_GEN, nullptr, 0};
    std::vector<CK_ATTRIBUTE> pub_t = {attr(CKA_TOKEN, TRUE_V)};
    std::vector<CK_ATTRIBUTE> priv_t = {attr(CKA_TOKEN, TRUE_V), attr(CKA_PRIVATE, TRUE_V), attr(CKA_SIGN, TRUE_V)};
    pcsc_fake::clear_transcript();
    CK_RV rv = C_GenerateKeyPair(h, &mech, pub_t.data(), pub_t.size(), priv_t.data(), priv_t.size(), pub, priv);
    if (commands != nullptr)
      *commands = pcsc_fake::transcript().size();
    return rv;
  }
  // Signs with the private key and checks the signature with the public key.
  void sign_and_check(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE pub, CK_OBJECT_HANDLE priv)
  {
    Bytes sig = sign(h, CKM_GOSTR3410_WITH_GOSTR3411, priv, data);
    ASSERT_EQ(sig.size(), 64u);
    EXPECT_EQ(verify(h, CKM_GOSTR3410_WITH_GOSTR3411, pub, data, sig), CKR_OK);
  }
  // The token as a bank leaves it: all 110 key slots hold live key pairs.
  void full_token()
  {
    for (int slot = 0; slot < 110; ++slot)
      token->add_key_file(slot, false, 1);
    one_token();
  }
};

TEST_F(KeyRenewal, DestroyedKeysFreeTheirSlotsAndGenerationCostsTheSame)
{
  one_token();
  CK_SESSION_HANDLE h = user_session();
  std::vector<size_t> commands;
  for (int round = 0; round < 150; ++round) {
    CK_OBJECT_HANDLE pub = 0, priv = 0;
    size_t sent = 0;
    ASSERT_EQ(generate(h, &pub, &priv, &sent), CKR_OK) << "round " << round;
    commands.push_back(sent);
    sign_and_check(h, pub, priv);
    ASSERT_EQ(C_DestroyObject(h, priv), CKR_OK) << "round " << round;
    ASSERT_EQ(C_DestroyObject(h, pub), CKR_OK) << "round " << round;
  }
  // The first round takes an unused slot; every later one clears the slot the round before left.
  EXPECT_EQ(*std::max_element(commands.begin() + 1, commands.end()), commands[1]);
  EXPECT_LE(commands[1], commands[0] + 4);
  EXPECT_TRUE(find_class(h, CKO_PRIVATE_KEY).empty());
  EXPECT_EQ(token->key_df()->children.size(), 2u + 1u) << "the PIN, the PUK and one spent key file";
}

TEST_F(KeyRenewal, ANewKeyPairReplacesTheObjectsLeftOfTheOldOne)
{
  one_token();
  CK_SESSION_HANDLE h = user_session(), other = open(1);
  CK_OBJECT_HANDLE pub = 0, priv = 0;
  ASSERT_EQ(generate(h, &pub, &priv), CKR_OK);
  const Bytes old_point = attribute(h, pub, CKA_VALUE);
  // Only the private key is destroyed; the old public key object stays until its slot is used again.
  ASSERT_EQ(C_DestroyObject(h, priv), CKR_OK);
  ASSERT_EQ(find_class(other, CKO_PUBLIC_KEY).size(), 1u);
  CK_OBJECT_HANDLE new_pub = 0, new_priv = 0;
  ASSERT_EQ(generate(h, &new_pub, &new_priv), CKR_OK);
  EXPECT_EQ(new_priv & 0xFFFF, priv & 0xFFFF) << "the same key slot";
  EXPECT_NE(new_priv, priv) << "the destroyed key's handle names no other key";
  EXPECT_NE(attribute(h, new_pub, CKA_VALUE), old_point);
  sign_and_check(h, new_pub, new_priv);
  EXPECT_EQ(find_class(other, CKO_PUBLIC_KEY), std::vector<CK_OBJECT_HANDLE>{new_pub});
  EXPECT_EQ(find_class(other, CKO_PRIVATE_KEY), std::vector<CK_OBJECT_HANDLE>{new_priv});
}

TEST_F(KeyRenewal, AFullTokenAnswersHostMemoryUntilAKeyIsDestroyed)
{
  full_token();
  CK_SESSION_HANDLE h = user_session();
  CK_OBJECT_HANDLE pub = 0, priv = 0;
  EXPECT_EQ(generate(h, &pub, &priv), CKR_HOST_MEMORY);
  auto keys = find_class(h, CKO_PRIVATE_KEY);
  ASSERT_EQ(keys.size(), 110u);
  ASSERT_EQ(C_DestroyObject(h, keys[42]), CKR_OK);
  ASSERT_EQ(generate(h, &pub, &priv), CKR_OK);
  EXPECT_EQ(priv & 0xFFFF, keys[42] & 0xFFFF) << "the destroyed key's slot";
  sign_and_check(h, pub, priv);
  EXPECT_EQ(generate(h, &pub, &priv), CKR_HOST_MEMORY);
}

TEST_F(KeyRenewal, TheWipeFreesEverySlot)
{
  full_token();
  ASSERT_EQ(C_InitToken(1, didavo_test::text(didavo_test::USER_PIN), didavo_test::USER_PIN.size(), nullptr), CKR_OK);
  CK_SESSION_HANDLE h = user_session();
  EXPECT_TRUE(find_class(h, CKO_PRIVATE_KEY).empty());
  for (CK_OBJECT_HANDLE expected_slot = 0; expected_slot < 3; ++expected_slot) {
    CK_OBJECT_HANDLE pub = 0, priv = 0;
    ASSERT_EQ(generate(h, &pub, &priv), CKR_OK) << "key " << expected_slot;
    EXPECT_EQ(priv & 0xFFFF, expected_slot) << "the lowest slot first";
    sign_and_check(h, pub, priv);
  }
  EXPECT_EQ(find_class(h, CKO_PRIVATE_KEY).size(), 3u);
}

// Another application destroys a key this process holds a handle to and makes a new one, which takes
// the same key slot: the old handle neither signs nor derives, nor gives a public key (before, the
// token's new key served), and a new search finds the new key under a handle of its own.
TEST_F(KeyRenewal, AHandleToAKeyAnotherApplicationReplacedIsUsedNoMore)
{
  one_token();
  CK_SESSION_HANDLE h = user_session();
  const std::vector<std::pair<std::string, std::function<CK_RV(CK_OBJECT_HANDLE)>>> uses = {
      {"derive", [&](CK_OBJECT_HANDLE priv) {
         CK_MECHANISM mech = {CKM_GOST2012_DERIVE, nullptr, 0};
         CK_OBJECT_HANDLE derived = 0;
         return C_DeriveKey(h, &mech, priv, nullptr, 0, &derived);
       }},
      {"public key of the token key", [&](CK_OBJECT_HANDLE priv) {
         CK_MECHANISM mech = {CKM_GOST2012_PUBLIC_OF_TOKEN_KEY, nullptr, 0};
         CK_OBJECT_HANDLE derived = 0;
         return C_DeriveKey(h, &mech, priv, nullptr, 0, &derived);
       }},
      {"sign", [&](CK_OBJECT_HANDLE priv) {
         CK_MECHANISM mech = {CKM_GOSTR3410_WITH_GOSTR3411, nullptr, 0};
         return C_SignInit(h, &mech, priv);
       }},
  };
  for (const auto& [name, use] : uses) {
    SCOPED_TRACE(name);
    CK_OBJECT_HANDLE pub = 0, priv = 0;
    ASSERT_EQ(generate(h, &pub, &priv), CKR_OK);
    sign_and_check(h, pub, priv);
    const Bytes old_point = attribute(h, pub, CKA_VALUE);

    // The other application's module, through a PC/SC handle of its own (the card's login serves both).
    sc_card other{};
    ASSERT_EQ(sc_connect("Sim Reader 00", "T0", &other), 0u);
    ASSERT_EQ(inter_lock_container(&other, priv & 0xFFFF, nullptr), 0u);
    static const uint8_t block[6] = {0x05, 0x48, 0x00, 0x00, 0x00, 0x01};
    inter_gen_params gen = {false, 1, 0, block};
    uint64_t made = 0;
    ASSERT_EQ(inter_new_container(&other, &made, &gen, nullptr, 0), 0u);
    sc_disconnect(&other);
    ASSERT_EQ(made, priv & 0xFFFF) << "the replaced key's slot";

    EXPECT_EQ(use(priv), CKR_KEY_HANDLE_INVALID);
    CK_ATTRIBUTE value = {CKA_VALUE, nullptr, 0};
    EXPECT_EQ(C_GetAttributeValue(h, pub, &value, 1), CKR_OBJECT_HANDLE_INVALID) << "the old public key went too";
    const auto keys = find_class(h, CKO_PRIVATE_KEY);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_NE(keys[0], priv);
    EXPECT_EQ(keys[0] & 0xFFFF, priv & 0xFFFF);
    EXPECT_EQ(use(priv), CKR_KEY_HANDLE_INVALID) << "the old handle after the new key was found";
    const auto pubs = find_class(h, CKO_PUBLIC_KEY);
    ASSERT_EQ(pubs.size(), 1u);
    EXPECT_NE(attribute(h, pubs[0], CKA_VALUE), old_point);
    sign_and_check(h, pubs[0], keys[0]);
    ASSERT_EQ(C_DestroyObject(h, keys[0]), CKR_OK);
    ASSERT_EQ(C_DestroyObject(h, pubs[0]), CKR_OK);
  }
}

// A key-pair generation that is refused leaves no key on the token: every template the new pair would
// contradict is refused before the token generates (pkcs11-tool asks for a public key with CKA_PRIVATE
// FALSE unless told otherwise), and a step that fails after the token generated deactivates the pair.
// The token's usable key pairs are counted before and after, through a PC/SC handle of their own.
TEST_F(KeyRenewal, ARefusedGenerationLeavesNoKeyOnTheToken)
{
  const auto usable_keys = [] {
    sc_card other{};
    EXPECT_EQ(sc_connect("Sim Reader 00", "T0", &other), 0u);
    uint8_t list[110 * 5];
    uint32_t count = 0;
    EXPECT_EQ(app_enum_keypairs(&other, list, &count), 0u);
    sc_disconnect(&other);
    return count;
  };
  const std::string long_label(300, 'L');
  Bytes value(64, 0x11);
  CK_ULONG object_id = 0x8000000000000000ULL;
  struct Case {
    std::string name;
    std::vector<CK_ATTRIBUTE> pub_t, priv_t;
    std::function<void()> fault;                // met after the token generated
    CK_RV expected = CKR_TEMPLATE_INCONSISTENT; // CKR_OK: whatever failure the step met
  };
  const std::vector<CK_ATTRIBUTE> priv_ok = {attr(CKA_TOKEN, TRUE_V), attr(CKA_PRIVATE, TRUE_V),
                                             attr(CKA_SIGN, TRUE_V)};
  auto with = [&](std::vector<CK_ATTRIBUTE> t, CK_ATTRIBUTE extra) {
    t.push_back(extra);
    return t;
  };
  const std::vector<Case> cases = {
      {"a public key with CKA_PRIVATE FALSE", {attr(CKA_TOKEN, TRUE_V), attr(CKA_PRIVATE, FALSE_V)}, priv_ok, nullptr},
      {"a private key with CKA_PRIVATE FALSE",
       {attr(CKA_TOKEN, TRUE_V)},
       {attr(CKA_TOKEN, TRUE_V), attr(CKA_PRIVATE, FALSE_V), attr(CKA_SIGN, TRUE_V)},
       nullptr},
      {"a session public key", {attr(CKA_TOKEN, FALSE_V)}, priv_ok, nullptr},
      {"a private key that is not local", {attr(CKA_TOKEN, TRUE_V)}, with(priv_ok, attr(CKA_LOCAL, FALSE_V)), nullptr},
      {"a public key with a value", {attr(CKA_TOKEN, TRUE_V), bytes_attr(CKA_VALUE, value)}, priv_ok, nullptr},
      {"a private key with the module's id",
       {attr(CKA_TOKEN, TRUE_V)},
       with(priv_ok, attr(CKA_OBJECT_ID, object_id)),
       nullptr},
      {"a label too long for the key's record",
       {attr(CKA_TOKEN, TRUE_V)},
       with(priv_ok, {CKA_LABEL, const_cast<char*>(long_label.data()), long_label.size()}),
       nullptr,
       CKR_OK},
      {"the public key's read lost",
       {attr(CKA_TOKEN, TRUE_V)},
       priv_ok,
       [] { pcsc_fake::fault_on_command(unhex("004601"), pcsc_fake::fail_fault(SCARD_E_NOT_TRANSACTED)); },
       CKR_OK},
      {"the key record's write lost",
       {attr(CKA_TOKEN, TRUE_V)},
       priv_ok,
       [] { pcsc_fake::fault_on_command(unhex("00D6"), pcsc_fake::fail_fault(SCARD_E_NOT_TRANSACTED)); },
       CKR_OK},
  };
  one_token();
  CK_SESSION_HANDLE h = user_session();
  CK_OBJECT_HANDLE pub = 0, priv = 0;
  ASSERT_EQ(generate(h, &pub, &priv), CKR_OK); // one key the token keeps throughout
  CK_MECHANISM mech = {CKM_GOSTR3410_KEY_PAIR_GEN, nullptr, 0};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t before = usable_keys();
    if (c.fault)
      c.fault();
    CK_OBJECT_HANDLE new_pub = 0, new_priv = 0;
    CK_RV rv = C_GenerateKeyPair(h, &mech, const_cast<CK_ATTRIBUTE*>(c.pub_t.data()), c.pub_t.size(),
                                 const_cast<CK_ATTRIBUTE*>(c.priv_t.data()), c.priv_t.size(), &new_pub, &new_priv);
    pcsc_fake::clear_faults();
    EXPECT_NE(rv, CKR_OK);
    if (c.expected != CKR_OK) {
      EXPECT_EQ(rv, c.expected) << std::hex << rv;
    }
    EXPECT_EQ(usable_keys(), before) << "the refused generation left a key pair on the token";
    CK_SESSION_INFO info;
    if (C_GetSessionInfo(h, &info) != CKR_OK || info.state != CKS_RW_USER_FUNCTIONS) {
      C_CloseSession(h);
      h = user_session();
    }
    EXPECT_EQ(find_class(h, CKO_PRIVATE_KEY).size(), 1u);
  }
  // The token still generates, and the key it keeps throughout still signs.
  CK_OBJECT_HANDLE new_pub = 0, new_priv = 0;
  ASSERT_EQ(generate(h, &new_pub, &new_priv), CKR_OK);
  sign_and_check(h, new_pub, new_priv);
  const auto keys = find_class(h, CKO_PRIVATE_KEY);
  EXPECT_EQ(keys.size(), 2u);
  EXPECT_EQ(usable_keys(), 2u);
}

}  // namespace
