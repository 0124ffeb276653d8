// Tiny PDF object graphs built in tests with qpdf: objects from PDF syntax, streams (plain or
// Flate-compressed) and references to them. Test-only.
#pragma once

#include <stdexcept>
#include <string>

#include <zlib.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace test_pdf {

class Doc {
 public:
  Doc() {
    q_.emptyPDF();
    q_.setSuppressWarnings(true);
  }
  Doc(const Doc&) = delete;  // qpdf documents are not copyable
  Doc& operator=(const Doc&) = delete;

  // A direct object from PDF syntax; "N G R" refers to objects made here.
  QPDFObjectHandle parse(const std::string& text) { return QPDFObjectHandle::parse(&q_, text); }
  // An indirect object from PDF syntax.
  QPDFObjectHandle object(const std::string& text) { return q_.makeIndirectObject(parse(text)); }
  // An indirect stream with the keys of `dict` and `data` as its (unfiltered) content.
  QPDFObjectHandle stream(const std::string& dict, const std::string& data) {
    QPDFObjectHandle s = q_.newStream(data);
    add_keys(s, dict);
    return s;
  }
  // An indirect stream whose content is `data` compressed with /FlateDecode.
  QPDFObjectHandle flate_stream(const std::string& dict, const std::string& data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string packed(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                  static_cast<uLong>(data.size()), 9) != Z_OK) {
      throw std::runtime_error("compress2 failed");
    }
    packed.resize(size);
    QPDFObjectHandle s = q_.newStream();
    s.replaceStreamData(packed, QPDFObjectHandle::newName("/FlateDecode"), QPDFObjectHandle::newNull());
    add_keys(s, dict);
    return s;
  }
  QPDF& qpdf() { return q_; }

 private:
  void add_keys(QPDFObjectHandle s, const std::string& dict) {
    QPDFObjectHandle d = parse(dict);
    QPDFObjectHandle target = s.getDict();
    for (const auto& key : d.getKeys()) target.replaceKey(key, d.getKey(key));
  }

  QPDF q_;
};

// "N G R" for an indirect object.
inline std::string ref(QPDFObjectHandle obj) {
  return std::to_string(obj.getObjectID()) + " " + std::to_string(obj.getGeneration()) + " R";
}

}  // namespace test_pdf
