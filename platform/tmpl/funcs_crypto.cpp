// Crypto over OpenSSL's EVP interface: genPrivateKey, derivePassword,
// buildCustomCert, genCA, genSelfSignedCert, genSignedCert, encryptAES, decryptAES.
#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/pem.h>

#include <map>
#include <memory>

#include "platform/crypto/crypto.h"
#include "platform/tmpl/internal.h"
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace platform::tmpl::detail {

// Declared here and defined with the encoding functions; decoding reports failure through err
// instead of throwing.
std::string Base64Encode(std::string_view in);
std::string Base64Decode(std::string_view in, std::string& err);

namespace {

using Args = std::vector<Value>;

// A single deleter overloaded for each OpenSSL type lets Ptr<T> free any of these handles with the
// matching OpenSSL free call.
struct Free {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(BIGNUM* p) const { BN_free(p); }
  void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
  void operator()(EVP_MAC* p) const { EVP_MAC_free(p); }
  void operator()(EVP_MAC_CTX* p) const { EVP_MAC_CTX_free(p); }
};
template <class T>
using Ptr = std::unique_ptr<T, Free>;

// Copies everything written to a memory BIO into a std::string; the BIO still owns its buffer.
std::string BioText(BIO* b) {
  char* data = nullptr;
  long n = BIO_get_mem_data(b, &data);
  return std::string(data, static_cast<size_t>(n));
}

// Creates a keygen context for the named algorithm, lets setup set parameters between init and
// generate, and throws FuncError if any step fails.
Ptr<EVP_PKEY> Generate(const char* type, const std::function<void(EVP_PKEY_CTX*)>& setup) {
  Ptr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0) throw FuncError("key generation is not available");
  if (setup) setup(ctx.get());
  EVP_PKEY* key = nullptr;
  if (EVP_PKEY_generate(ctx.get(), &key) <= 0) throw FuncError("key generation failed");
  return Ptr<EVP_PKEY>(key);
}

Ptr<EVP_PKEY> RsaKey(unsigned bits) {
  // The lambda captures bits by value because Generate calls it before it returns.
  return Generate("RSA", [bits](EVP_PKEY_CTX* c) { EVP_PKEY_CTX_set_rsa_keygen_bits(c, static_cast<int>(bits)); });
}

// DSA needs domain parameters first, so a 2048-bit p with a 256-bit q is generated, and the key is
// then built from those parameters.
Ptr<EVP_PKEY> DsaKey() {
  Ptr<EVP_PKEY_CTX> pctx(EVP_PKEY_CTX_new_from_name(nullptr, "DSA", nullptr));
  if (!pctx || EVP_PKEY_paramgen_init(pctx.get()) <= 0) throw FuncError("key generation is not available");
  EVP_PKEY_CTX_set_dsa_paramgen_bits(pctx.get(), 2048);
  EVP_PKEY_CTX_set_dsa_paramgen_q_bits(pctx.get(), 256);
  EVP_PKEY* params = nullptr;
  if (EVP_PKEY_paramgen(pctx.get(), &params) <= 0) throw FuncError("key generation failed");
  // hold frees the parameter object once the key exists, including on the throwing paths.
  Ptr<EVP_PKEY> hold(params);
  Ptr<EVP_PKEY_CTX> kctx(EVP_PKEY_CTX_new_from_pkey(nullptr, params, nullptr));
  EVP_PKEY* key = nullptr;
  if (!kctx || EVP_PKEY_keygen_init(kctx.get()) <= 0 || EVP_PKEY_generate(kctx.get(), &key) <= 0)
    throw FuncError("key generation failed");
  return Ptr<EVP_PKEY>(key);
}

// RSA, DSA and EC keys in their traditional PEM forms, others as PKCS#8.
std::string KeyPem(EVP_PKEY* key, bool traditional) {
  Ptr<BIO> b(BIO_new(BIO_s_mem()));
  // No cipher or passphrase is passed, so the PEM is unencrypted; the flag selects the
  // algorithm-specific form or PKCS#8.
  int ok = traditional ? PEM_write_bio_PrivateKey_traditional(b.get(), key, nullptr, nullptr, 0, nullptr, nullptr)
                       : PEM_write_bio_PrivateKey(b.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  if (ok != 1) throw FuncError("cannot encode the private key");
  return BioText(b.get());
}

std::string GenPrivateKey(const std::string& type) {
  // An empty type defaults to a 4096-bit RSA key.
  if (type.empty() || type == "rsa") return KeyPem(RsaKey(4096).get(), true);
  if (type == "dsa") return KeyPem(DsaKey().get(), true);
  if (type == "ecdsa")
    return KeyPem(
        Generate("EC", [](EVP_PKEY_CTX* c) { EVP_PKEY_CTX_set_ec_paramgen_curve_nid(c, NID_X9_62_prime256v1); }).get(),
        true);
  // Ed25519 is written as PKCS#8 (traditional = false).
  if (type == "ed25519") return KeyPem(Generate("ED25519", nullptr).get(), false);
  // An unknown type returns a message as the result text instead of throwing.
  return "Unknown type " + type;
}

// ---- derivePassword: the conventional master-password scheme.

const std::map<std::string, std::vector<std::string>>& PasswordTemplates() {
  // Each character of a template names a character class from ClassChars, and a template is picked
  // per derivation, so its length fixes the password length.
  static const std::map<std::string, std::vector<std::string>> t = {
      {"maximum", {"anoxxxxxxxxxxxxxxxxx", "axxxxxxxxxxxxxxxxxno"}},
      {"long",
       {"CvcvnoCvcvCvcv", "CvcvCvcvnoCvcv", "CvcvCvcvCvcvno", "CvccnoCvcvCvcv", "CvccCvcvnoCvcv", "CvccCvcvCvcvno",
        "CvcvnoCvccCvcv", "CvcvCvccnoCvcv", "CvcvCvccCvcvno", "CvcvnoCvcvCvcc", "CvcvCvcvnoCvcc", "CvcvCvcvCvccno",
        "CvccnoCvccCvcv", "CvccCvccnoCvcv", "CvccCvccCvcvno", "CvcvnoCvccCvcc", "CvcvCvccnoCvcc", "CvcvCvccCvccno",
        "CvccnoCvcvCvcc", "CvccCvcvnoCvcc", "CvccCvcvCvccno"}},
      {"medium", {"CvcnoCvc", "CvcCvcno"}},
      {"short", {"Cvcn"}},
      {"basic", {"aaanaaan", "aannaaan", "aaannaaa"}},
      {"pin", {"nnnn"}},
  };
  return t;
}

// Maps a template letter to the characters it may produce; an unrecognised letter yields an empty
// set.
const char* ClassChars(char c) {
  switch (c) {
    case 'V': return "AEIOU";
    case 'C': return "BCDFGHJKLMNPQRSTVWXYZ";
    case 'v': return "aeiou";
    case 'c': return "bcdfghjklmnpqrstvwxyz";
    case 'A': return "AEIOUBCDFGHJKLMNPQRSTVWXYZ";
    case 'a': return "AEIOUaeiouBCDFGHJKLMNPQRSTVWXYZbcdfghjklmnpqrstvwxyz";
    case 'n': return "0123456789";
    case 'o': return "@&%?,=[]_:-+*$#!'^~;()/.";
    case 'x': return "AEIOUaeiouBCDFGHJKLMNPQRSTVWXYZbcdfghjklmnpqrstvwxyz0123456789!@#$%^&*()";
    default: return "";
  }
}

// Appends v as four big-endian bytes, e.g. 5 becomes 00 00 00 05.
void AppendU32(std::string& s, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((v >> shift) & 0xff);
}

std::string DerivePassword(uint32_t counter, const std::string& type, const std::string& password,
                           const std::string& user, const std::string& site) {
  auto it = PasswordTemplates().find(type);
  // Lookup failures and the crypto failures below return a message string as the result instead of
  // throwing.
  if (it == PasswordTemplates().end()) return "cannot find password template " + type;
  // The scope separates these derivations from any other use of the same master password;
  // every derived password depends on it, so it must never change.
  static const std::string scope = "qz.derive-password";
  // The salt is scope, then the user's byte length, then the user, so the length prefix keeps
  // different user values from producing the same bytes.
  std::string salt = scope;
  AppendU32(salt, static_cast<uint32_t>(user.size()));
  salt += user;
  unsigned char key[64];
  // N 32768, r 8 needs 32 MiB; the default memory limit of the call is lower.
  if (EVP_PBE_scrypt(password.data(), password.size(), reinterpret_cast<const unsigned char*>(salt.data()), salt.size(),
                     32768, 8, 2, 64u << 20, key, sizeof key) != 1)
    return "failed to derive password: scrypt failed";
  // The HMAC message is scope, then the site's length and the site, then the counter, so each
  // counter value gives a different password for the same site.
  std::string msg = scope;
  AppendU32(msg, static_cast<uint32_t>(site.size()));
  msg += site;
  AppendU32(msg, counter);
  unsigned char seed[EVP_MAX_MD_SIZE];
  size_t seedLen = 0;
  // HMAC-SHA256 keyed with the 64-byte scrypt output gives a 32-byte seed.
  Ptr<EVP_MAC> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
  Ptr<EVP_MAC_CTX> mctx(mac ? EVP_MAC_CTX_new(mac.get()) : nullptr);
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                         OSSL_PARAM_construct_end()};
  if (!mctx || EVP_MAC_init(mctx.get(), key, sizeof key, params) != 1 ||
      EVP_MAC_update(mctx.get(), reinterpret_cast<const unsigned char*>(msg.data()), msg.size()) != 1 ||
      EVP_MAC_final(mctx.get(), seed, &seedLen, sizeof seed) != 1)
    return "failed to derive password: hmac failed";
  const auto& templates = it->second;
  // seed[0] picks the template; the longest template has 20 characters, so the seed[i + 1] reads
  // below stay within the 32 seed bytes.
  const std::string& tmpl = templates[seed[0] % templates.size()];
  std::string out;
  for (size_t i = 0; i < tmpl.size(); ++i) {
    std::string_view chars = ClassChars(tmpl[i]);
    // Each template position i takes the byte seed[i + 1] modulo the size of its class, e.g. 'n'
    // picks digit seed[i + 1] % 10.
    out += chars[seed[i + 1] % chars.size()];
  }
  return out;
}

// ---- certificates

Value Certificate(std::string cert, std::string key) {
  // Template code reads the result as a record typed "certificate" with Cert and Key fields;
  // genSignedCert later reads those same fields back through Field.
  Record r;
  r.type = "certificate";
  r.fields = {{"Cert", Value(std::move(cert))}, {"Key", Value(std::move(key))}};
  return Value(std::move(r));
}

std::vector<std::string> Strings(const Value& v, const char* what) {
  std::vector<std::string> out;
  // A nil argument means no entries; a non-list or any non-string element throws.
  if (v.isNil()) return out;
  if (v.kind() != Value::Kind::List) throw FuncError(std::string("error processing ") + what + ": not a list");
  for (const auto& x : v.list()) {
    if (x.kind() != Value::Kind::String)
      throw FuncError(std::string("error processing ") + what + ": " + x.String() + " is not a string");
    out.push_back(x.str());
  }
  return out;
}

void AddExt(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The issuer and subject are set in the context because key-identifier extensions read them.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr) throw FuncError("cannot build certificate extension " + value);
  X509_add_ext(cert, ext, -1);
  // X509_add_ext stores its own copy, so the built extension is freed here.
  X509_EXTENSION_free(ext);
}

// Writes the certificate as PEM text through a memory BIO.
std::string CertPem(X509* c) {
  Ptr<BIO> b(BIO_new(BIO_s_mem()));
  if (PEM_write_bio_X509(b.get(), c) != 1) throw FuncError("cannot encode the certificate");
  return BioText(b.get());
}

// A certificate for `key` signed by `signerKey` (itself when no issuer is given).
Ptr<X509> MakeCert(const std::string& cn, const std::vector<std::string>& ips, const std::vector<std::string>& dns,
                   int64_t daysValid, bool isCA, EVP_PKEY* key, X509* issuer, EVP_PKEY* signerKey) {
  Ptr<X509> c(X509_new());
  // The value 2 is the encoding for an X.509 v3 certificate, which is needed for extensions.
  X509_set_version(c.get(), 2);
  unsigned char serial[16];
  if (!crypto::RandomBytes(serial, sizeof serial)) throw FuncError("the random source failed");
  // Clearing the top bit keeps the 128-bit random serial positive as an ASN.1 integer.
  serial[0] &= 0x7f;
  Ptr<BIGNUM> bn(BN_bin2bn(serial, sizeof serial, nullptr));
  BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(c.get()));
  // Validity runs from now to now plus daysValid days.
  X509_gmtime_adj(X509_getm_notBefore(c.get()), 0);
  X509_time_adj_ex(X509_getm_notAfter(c.get()), static_cast<int>(daysValid), 0, nullptr);
  X509_NAME* name = X509_get_subject_name(c.get());
  if (!cn.empty())
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1,
                               0);
  // Without an issuer the subject name doubles as the issuer name, which makes the certificate
  // self-signed.
  X509_set_issuer_name(c.get(), issuer ? X509_get_subject_name(issuer) : name);
  X509_set_pubkey(c.get(), key);
  X509* iss = issuer ? issuer : c.get();
  AddExt(c.get(), iss, NID_basic_constraints, isCA ? "critical,CA:TRUE" : "critical,CA:FALSE");
  AddExt(c.get(), iss, NID_key_usage,
         isCA ? "critical,digitalSignature,keyEncipherment,keyCertSign" : "critical,digitalSignature,keyEncipherment");
  AddExt(c.get(), iss, NID_ext_key_usage, "serverAuth,clientAuth");
  if (isCA) AddExt(c.get(), iss, NID_subject_key_identifier, "hash");
  if (issuer) AddExt(c.get(), iss, NID_authority_key_identifier, "keyid");
  std::string san;
  for (const auto& ip : ips) {
    unsigned char buf[16];
    // Each IP must parse as IPv4 or IPv6; buf has room for either address.
    if (inet_pton(AF_INET, ip.c_str(), buf) != 1 && inet_pton(AF_INET6, ip.c_str(), buf) != 1)
      throw FuncError("error parsing ip: " + ip);
    san += (san.empty() ? "" : ",") + std::string("IP:") + ip;
  }
  for (const auto& d : dns) {
    // DNS names may not contain commas or newlines, because the entries are joined into one
    // comma-separated extension value.
    if (d.find_first_of(",\n") != std::string::npos) throw FuncError("error processing alternate dns name: " + d);
    san += (san.empty() ? "" : ",") + std::string("DNS:") + d;
  }
  if (!san.empty()) AddExt(c.get(), iss, NID_subject_alt_name, san);
  // Signing uses SHA-256 with signerKey, which is the new key itself for a self-signed certificate
  // or a CA.
  if (X509_sign(c.get(), signerKey, EVP_sha256()) <= 0) throw FuncError("cannot sign the certificate");
  return c;
}

Value NewCert(const std::string& cn, const Value& ips, const Value& dns, int64_t days, bool isCA, X509* issuer,
              EVP_PKEY* signerKey) {
  auto ipList = Strings(ips, "ip");
  auto dnsList = Strings(dns, "alternate dns name");
  // Every call generates a fresh 2048-bit RSA key, returned in PEM beside the certificate.
  auto key = RsaKey(2048);
  auto cert = MakeCert(cn, ipList, dnsList, days, isCA, key.get(), issuer, signerKey ? signerKey : key.get());
  return Certificate(CertPem(cert.get()), KeyPem(key.get(), true));
}

// Parses the first PEM certificate in the text and throws if there is none.
Ptr<X509> ReadCert(const std::string& pem) {
  Ptr<BIO> b(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  X509* c = PEM_read_bio_X509(b.get(), nullptr, nullptr, nullptr);
  if (c == nullptr) throw FuncError("unable to decode certificate");
  return Ptr<X509>(c);
}

Ptr<EVP_PKEY> ReadKey(const std::string& pem) {
  Ptr<BIO> b(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  EVP_PKEY* k = PEM_read_bio_PrivateKey(b.get(), nullptr, nullptr, nullptr);
  if (k == nullptr) throw FuncError("error parsing private key: unable to decode private key");
  return Ptr<EVP_PKEY>(k);
}

// A non-record signer throws; a missing or non-string field returns an empty string, which
// ReadCert or ReadKey then rejects.
const std::string& Field(const Value& rec, const char* name) {
  static const std::string empty;
  if (rec.kind() != Value::Kind::Record) throw FuncError("the signer is no certificate");
  const Value* v = rec.record().find(name);
  return v != nullptr && v->kind() == Value::Kind::String ? v->str() : empty;
}

// ---- AES-256-CBC, kept unauthenticated so existing ciphertexts still open.

std::string AesKey(const std::string& password) {
  // The first 32 bytes of the password form the AES-256 key, and shorter passwords are padded with
  // zero bytes, e.g. "secret" gives 6 bytes followed by 26 zeros.
  std::string key = password.substr(0, 32);
  key.resize(32, '\0');
  return key;
}

std::string EncryptAES(const std::string& password, const std::string& plain) {
  // An empty plaintext returns an empty string without encrypting.
  if (plain.empty()) return "";
  std::string key = AesKey(password);
  unsigned char iv[16];
  if (!crypto::RandomBytes(iv, sizeof iv)) throw FuncError("the random source failed");
  Ptr<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
  // The output starts with the random 16-byte IV, which DecryptAES later reads back from the
  // front.
  std::string out(reinterpret_cast<char*>(iv), sizeof iv);
  // One extra block of space holds the CBC padding, which always adds 1 to 16 bytes.
  out.resize(16 + plain.size() + 16);
  int n1 = 0, n2 = 0;
  auto* dst = reinterpret_cast<unsigned char*>(out.data()) + 16;
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                         iv) != 1 ||
      EVP_EncryptUpdate(ctx.get(), dst, &n1, reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), dst + n1, &n2) != 1)
    throw FuncError("encryption failed");
  // The buffer is trimmed to the IV plus the bytes actually written, and the result is then
  // Base64-encoded.
  out.resize(16 + static_cast<size_t>(n1 + n2));
  return Base64Encode(out);
}

std::string DecryptAES(const std::string& password, const std::string& crypt64) {
  if (crypt64.empty()) return "";
  std::string err;
  std::string data = Base64Decode(crypt64, err);
  if (!err.empty()) throw FuncError(err);
  // At least 32 bytes are needed: the 16-byte IV plus one cipher block.
  if (data.size() < 32 || data.size() % 16 != 0)
    throw FuncError("ciphertext is not a whole number of blocks after its IV");
  std::string key = AesKey(password);
  Ptr<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
  std::string out(data.size(), '\0');
  int n1 = 0, n2 = 0;
  auto* src = reinterpret_cast<const unsigned char*>(data.data());
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  // The first 16 bytes act as the IV and the rest is decrypted; a padding check failure in the
  // final step usually means the wrong password.
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                         src) != 1 ||
      EVP_DecryptUpdate(ctx.get(), dst, &n1, src + 16, static_cast<int>(data.size() - 16)) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), dst + n1, &n2) != 1)
    throw FuncError("invalid padding: wrong password or damaged ciphertext");
  // Trims off the space taken by the padding block.
  out.resize(static_cast<size_t>(n1 + n2));
  return out;
}

}  // namespace

void AddCryptoFunctions(FuncMap& m) {
  Def(m, "genPrivateKey", 1, 1, [](Args& a) { return Value(GenPrivateKey(Str(a[0]))); });
  Def(m, "derivePassword", 5, 5, [](Args& a) {
    return Value(DerivePassword(static_cast<uint32_t>(ToInt64(a[0])), Str(a[1]), Str(a[2]), Str(a[3]), Str(a[4])));
  });
  // Both arguments are Base64-encoded PEM; decoding them to a certificate and a key only checks
  // that they are valid, and the decoded PEM text is returned unchanged.
  Def(m, "buildCustomCert", 2, 2, [](Args& a) {
    std::string err;
    std::string cert = Base64Decode(Str(a[0]), err);
    if (!err.empty()) throw FuncError("unable to decode base64 certificate");
    std::string key = Base64Decode(Str(a[1]), err);
    if (!err.empty()) throw FuncError("unable to decode base64 private key");
    ReadCert(cert);
    ReadKey(key);
    return Certificate(cert, key);
  });
  // A CA certificate carries no IP or DNS entries and is signed by its own new key.
  Def(m, "genCA", 2, 2,
      [](Args& a) { return NewCert(Str(a[0]), Value(), Value(), ToInt64(a[1]), true, nullptr, nullptr); });
  Def(m, "genSelfSignedCert", 4, 4,
      [](Args& a) { return NewCert(Str(a[0]), a[1], a[2], ToInt64(a[3]), false, nullptr, nullptr); });
  // The fifth argument is a certificate record such as genCA returns; its key signs the new
  // certificate, and its subject becomes the issuer.
  Def(m, "genSignedCert", 5, 5, [](Args& a) {
    auto caCert = ReadCert(Field(a[4], "Cert"));
    auto caKey = ReadKey(Field(a[4], "Key"));
    return NewCert(Str(a[0]), a[1], a[2], ToInt64(a[3]), false, caCert.get(), caKey.get());
  });
  // The password comes first and the text second for both directions.
  Def(m, "encryptAES", 2, 2, [](Args& a) { return Value(EncryptAES(Str(a[0]), Str(a[1]))); });
  Def(m, "decryptAES", 2, 2, [](Args& a) { return Value(DecryptAES(Str(a[0]), Str(a[1]))); });
}

}  // namespace platform::tmpl::detail
