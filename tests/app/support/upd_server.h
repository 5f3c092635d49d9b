// build/bin/updsrv as a child process over a folder of its own, and the
// Ed25519 keys and signatures of the update tests.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/platform/support/scratch_folder.h"

namespace orva::testing {

class UpdServer {
 public:
  UpdServer();
  ~UpdServer();
  UpdServer(const UpdServer&) = delete;
  UpdServer& operator=(const UpdServer&) = delete;

  // Starts updsrv --root root() with the extra arguments; false when it did not listen.
  bool Start(const std::vector<std::string>& args = {});
  void Stop();
  uint16_t port() const { return port_; }

  // Writes a file under the root ("/UpdateData/x" makes the folders).
  void Put(const std::string& path, const std::string& content);
  // A version record offering version (e.g. "17,15,134,0") and the updater at path.
  void PutRecord(const std::string& version, const std::string& path);
  const std::string& root() const { return root_; }
  // The request lines logged so far ("GET /path 200 1234").
  std::vector<std::string> Requests() const;

 private:
  ScratchFolder folder_;
  std::string root_;
  std::string log_;
  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

// An Ed25519 key pair: the public key as PEM and a signer.
class UpdateKey {
 public:
  UpdateKey();
  ~UpdateKey();
  UpdateKey(const UpdateKey&) = delete;
  UpdateKey& operator=(const UpdateKey&) = delete;
  std::string PublicPem() const;
  std::string Sign(const std::string& data) const;  // 64 bytes

 private:
  void* key_ = nullptr;  // EVP_PKEY
};

}  // namespace orva::testing
