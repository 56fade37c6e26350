/*
 * Builds the byte blocks sent to the service manager and checks the blocks it sends back.
 * SpbBuilder appends tagged items to one byte array and refuses any string whose length does not
 * fit its length field. The ServiceRequest functions start each block with an action byte and the
 * database path through databaseAction, then append their own items. parseBlockReply reads one
 * reply to an output query item by item, never past its size, and yields the output bytes and
 * whether the output has ended.
 */
#include "service/fbservice.h"

#include <ibase.h>

// The services parameter blocks the tool sends, and the replies it reads.

namespace {

// Little-endian: the bytes 0x10, 0x02 give 0x0210, which is 528.
uint16_t read16(const char* p) {
  return static_cast<uint16_t>(static_cast<uint8_t>(p[0]) | static_cast<uint8_t>(p[1]) << 8);
}

}  // namespace

void SpbBuilder::shortString(uint8_t tag, const QByteArray& value, const char* what) {
  // One byte carries the length, so 255 is the most it can state; a 256-byte value would be
  // written as length 0.
  if (value.size() > 255)
    throw Error(QStringLiteral("The %1 is too long for the service request (%2 bytes, at most 255)")
                    .arg(QString::fromLatin1(what))
                    .arg(value.size()));
  byte(tag);
  byte(static_cast<uint8_t>(value.size()));
  bytes_.append(value);
}

// With 100 bytes already built, a value may take at most 65535 - 3 - 100 - 64 = 65368 bytes; the 3
// covers the tag and the two length bytes.
void SpbBuilder::longString(uint8_t tag, const QByteArray& value, const char* what) {
  // The whole block must also fit the 16-bit length of the start call.
  if (value.size() > 65535 - 3 - bytes_.size() - 64)
    throw Error(QStringLiteral("The %1 is too long for the service request (%2 bytes)")
                    .arg(QString::fromLatin1(what))
                    .arg(value.size()));
  byte(tag);
  // Low byte first: a 600-byte path is written as 0x58, 0x02.
  byte(static_cast<uint8_t>(value.size() & 0xff));
  byte(static_cast<uint8_t>(value.size() >> 8));
  bytes_.append(value);
}

void SpbBuilder::integer(uint8_t tag, uint32_t value) {
  byte(tag);
  // Least significant byte first: 0x00000108 follows the tag as 08 01 00 00.
  for (int shift = 0; shift < 32; shift += 8) byte(static_cast<uint8_t>(value >> shift));
}

OutputBlock parseBlockReply(const char* reply, size_t size) {
  const auto unexpected = [](const QString& what) {
    return Error(QStringLiteral("The service manager sent a reply of unexpected form: %1").arg(what));
  };
  if (size < 1) throw unexpected(QStringLiteral("empty reply"));
  const auto tag = static_cast<uint8_t>(reply[0]);
  if (tag == isc_info_truncated) throw unexpected(QStringLiteral("the reply buffer holds no output"));
  if (tag != isc_info_svc_to_eof) throw unexpected(QStringLiteral("item %1 instead of output").arg(tag));
  if (size < 3) throw unexpected(QStringLiteral("the block length is cut off"));
  const size_t length = read16(reply + 1);
  // The block's bytes start after the tag and the two length bytes: with size 10, lengths up to 7
  // fit, and a length of 8 is refused.
  if (3 + length > size) throw unexpected(QStringLiteral("a block of %1 bytes runs past the reply").arg(length));
  OutputBlock block;
  block.bytes = QByteArray(reply + 3, static_cast<qsizetype>(length));
  // At most one flag, then the end marker. A full buffer, a second without
  // output and a service not ready yet all mean: more may follow. Without a
  // flag the service has ended, and an empty block ends its output.
  size_t at = 3 + length;
  bool flagged = false;
  if (at < size) {
    const auto flag = static_cast<uint8_t>(reply[at]);
    if (flag == isc_info_truncated || flag == isc_info_svc_timeout || flag == isc_info_data_not_ready) {
      flagged = true;
      ++at;
    }
  }
  if (at >= size) throw unexpected(QStringLiteral("no end marker"));
  if (static_cast<uint8_t>(reply[at]) != isc_info_end)
    throw unexpected(QStringLiteral("item %1 after the output").arg(static_cast<uint8_t>(reply[at])));
  // A reply of to_eof, length 0, end finishes the output, while the same reply with a timeout flag
  // before the end marker only means that nothing arrived yet.
  block.end = !flagged && length == 0;
  return block;
}

namespace {

// The action byte must open the block; callers append their own items after the path.
QByteArray databaseAction(uint8_t action, const QString& database) {
  SpbBuilder spb;
  spb.byte(action);
  spb.longString(isc_spb_dbname, database.toUtf8(), "database path");
  return spb.bytes();
}

}  // namespace

QByteArray ServiceRequest::headerStatistics(const QString& database) {
  QByteArray request = databaseAction(isc_action_svc_db_stats, database);
  SpbBuilder options;
  // The options item is a 4-byte value and here limits the statistics to the header pages.
  options.integer(isc_spb_options, isc_spb_sts_hdr_pages);
  return request + options.bytes();
}

QByteArray ServiceRequest::fullShutdown(const QString& database) {
  SpbBuilder spb;
  spb.byte(isc_spb_prp_shutdown_mode);
  spb.byte(isc_spb_prp_sm_full);
  spb.integer(isc_spb_prp_attachments_shutdown, 0);
  return databaseAction(isc_action_svc_properties, database) + spb.bytes();
}

QByteArray ServiceRequest::online(const QString& database) {
  SpbBuilder spb;
  spb.byte(isc_spb_prp_online_mode);
  spb.byte(isc_spb_prp_sm_normal);
  return databaseAction(isc_action_svc_properties, database) + spb.bytes();
}
