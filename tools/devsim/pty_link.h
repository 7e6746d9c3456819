// The device's end of the cable: a pseudo-terminal whose slave side the program opens as
// its serial port, published under a stable symlink. Unplugging closes it; plugging in
// again makes a new one behind the same link, as a USB adapter gets a new node.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace nDevsim {

class tPtyLink {
 public:
  explicit tPtyLink(std::string linkPath) : m_linkPath(std::move(linkPath)) {}
  ~tPtyLink() { unplug(); }
  tPtyLink(const tPtyLink&) = delete;
  tPtyLink& operator=(const tPtyLink&) = delete;

  bool plug(std::string& error);
  void unplug();
  bool plugged() const { return m_master >= 0; }

  int master() const { return m_master; }
  const std::string& slavePath() const { return m_slavePath; }
  // The rate the program set on its side; 0 while unplugged.
  uint32_t lineBaud() const;

 private:
  bool publish(std::string& error);

  std::string m_linkPath;  // may be empty: then only the slave's own name is known
  std::string m_slavePath;
  int m_master = -1;
  // Held open so the master never sees a hang-up while the program has the port closed.
  int m_slave = -1;
};

}  // namespace nDevsim
