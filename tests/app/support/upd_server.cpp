/*
 * Runs an update server as a child over a scratch folder and makes the signed material for it.
 * Start launches the child and learns its port from the first output line; Put and PutRecord write
 * the files it serves, and Requests reads back the log that its standard error goes to. PutRecord
 * embeds the current port, so it belongs after Start, and again after a restart that changes the
 * port. The key class signs with a pair generated per object.
 */
#include "tests/app/support/upd_server.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>


extern char** environ;

namespace orva::testing {

UpdServer::UpdServer() : root_(folder_.File("root")), log_(folder_.File("requests.log")) {
  std::filesystem::create_directories(root_);
}

UpdServer::~UpdServer() { Stop(); }

bool UpdServer::Start(const std::vector<std::string>& args) {
  // One child at a time: a second Start ends the first, whose pid would otherwise be lost.
  Stop();
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return false;
  std::vector<std::string> all = {ORVA_BIN_DIR "/updsrv", "--root", root_};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  // Appending keeps the lines of earlier runs, so Requests spans restarts of the same object.
  posix_spawn_file_actions_addopen(&actions, 2, log_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (rc != 0) {
    pid_ = -1;
    close(out[0]);
    return false;
  }
  std::string line;
  char c;
  // Read byte by byte up to the newline. The 10 seconds apply to each byte; a timeout or end of
  // file leaves a line that may fail the prefix check below.
  pollfd p{out[0], POLLIN, 0};
  while (line.find('\n') == std::string::npos && poll(&p, 1, 10000) > 0 && read(out[0], &c, 1) == 1) line += c;
  close(out[0]);
  const std::string prefix = "listening on 127.0.0.1:";
  if (line.rfind(prefix, 0) != 0) {
    Stop();
    return false;
  }
  port_ = static_cast<uint16_t>(std::stoi(line.substr(prefix.size())));
  return true;
}

void UpdServer::Stop() {
  // Makes repeated calls harmless, as when the destructor follows an explicit Stop.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

void UpdServer::Put(const std::string& path, const std::string& content) {
  // Plain concatenation, so path needs its leading slash.
  const std::filesystem::path full = root_ + path;
  std::filesystem::create_directories(full.parent_path());
  // The temporary stream closes at the end of the statement, so the content is flushed before Put
  // returns. An existing file is replaced.
  std::ofstream(full, std::ios::binary) << content;
}

void UpdServer::PutRecord(const std::string& version, const std::string& path) {
  Put("/UpdateData/QELVersionLinux64.dat", version + ";\r\n127.0.0.1;\r\n" + std::to_string(port_) + ";\r\n" +
                                               path + ";\r\nTAVVersionCheck\r\n");
}

std::vector<std::string> UpdServer::Requests() const {
  std::vector<std::string> lines;
  std::ifstream in(log_);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

UpdateKey::UpdateKey() { key_ = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"); }
UpdateKey::~UpdateKey() { EVP_PKEY_free(static_cast<EVP_PKEY*>(key_)); }

std::string UpdateKey::PublicPem() const {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(bio, static_cast<EVP_PKEY*>(key_));
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  // The data pointer belongs to the BIO, so the text is copied before the BIO is freed.
  std::string pem(data, static_cast<size_t>(n));
  BIO_free(bio);
  return pem;
}

std::string UpdateKey::Sign(const std::string& data) const {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  std::string sig(64, '\0');
  size_t len = sig.size();
  // No digest is named because Ed25519 hashes internally; it also needs the whole message in one
  // EVP_DigestSign call.
  EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, static_cast<EVP_PKEY*>(key_));
  EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                 reinterpret_cast<const unsigned char*>(data.data()), data.size());
  EVP_MD_CTX_free(ctx);
  // len went in as the buffer's capacity and came back as the signature's length.
  sig.resize(len);
  return sig;
}

}  // namespace orva::testing
