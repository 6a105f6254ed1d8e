// The client/server layer: address records, pipes over a table of
// transports, and the packet protocol that carries messages, polls, the
// configuration exchange, private packets and file transfers over a pipe.
//
// Everything here runs on the main thread, inside idle passes, unless a call
// says otherwise. Results follow the layer's habit: 1 success, 0 failure or
// "nothing happened"; missing arguments answer 0 and do nothing.
//
// Wire formats are big-endian except where a field says "host order": those
// are the sender's own bookkeeping and only the sender reads them back.
#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <vector>

#include "core/base/base.h"
#include "core/fs/fs.h"
#include "core/time/time.h"

// ---------------------------------------------------------------------------
// Address record, 456 bytes, stored as it stands (settings files, device
// setups, the "Address Book", the resolver cache) in host byte order; a
// message that carries one swaps its numeric fields first (CLS_ADR_SWIXEL).
// Text fields are length-prefixed in fixed slots, zero beyond their length.

enum : u16 {
  CLS_KIND_ADSP = 1,    // AppleTalk data stream
  CLS_KIND_TCP = 2,     // TCP/IP
  CLS_KIND_SERIAL = 3,  // serial line or modem
  CLS_KIND_DUMMY = 4    // connects nowhere
};

#pragma pack(push, 1)
struct CLS_ADR {
  u8 resolved;            // 1: the addresses below are valid for the host name
  u8 atName[33];          // AppleTalk object name
  u8 atType[33];          // AppleTalk type
  u8 atZone[33];          // AppleTalk zone ("*" or empty: this zone)
  u16 atRetryCount;       // AppleTalk look-up retries (kept, not read)
  u16 atRetryInterval;    // AppleTalk look-up interval (kept, not read)
  u8 reserved104[4];
  u8 host[64];            // host name or dotted IPv4 text as entered
  u16 port;               // TCP port
  u8 resolvedName[64];    // host name as resolved, without a trailing dot
  u8 reserved238[2];
  u32 ip[4];              // IPv4 addresses, first number of the dotted form in bits 24-31
  u8 ipText[4][33];       // their dotted texts, written by the resolver
  u8 serialPort[33];      // serial port name as listed by the connection manager
  u8 phone[32];           // modem telephone number, at most 31 characters
  u8 option;              // check box of the TCP/IP pane; stored, not acted on
  u16 transport;          // CLS_KIND_*
};
#pragma pack(pop)
static_assert(sizeof(CLS_ADR) == 456);
static_assert(offsetof(CLS_ADR, atName) == 1 && offsetof(CLS_ADR, atType) == 34 && offsetof(CLS_ADR, atZone) == 67);
static_assert(offsetof(CLS_ADR, atRetryCount) == 100 && offsetof(CLS_ADR, atRetryInterval) == 102);
static_assert(offsetof(CLS_ADR, host) == 108 && offsetof(CLS_ADR, port) == 172);
static_assert(offsetof(CLS_ADR, resolvedName) == 174 && offsetof(CLS_ADR, ip) == 240);
static_assert(offsetof(CLS_ADR, ipText) == 256 && offsetof(CLS_ADR, serialPort) == 388);
static_assert(offsetof(CLS_ADR, phone) == 421 && offsetof(CLS_ADR, option) == 453);
static_assert(offsetof(CLS_ADR, transport) == 454);

// The longest telephone number: offset 453 belongs to the option byte.
constexpr u8 CLS_ADR_PHONE_MAX = 31;

// Zero-fills the record and sets the defaults: name "=", zone "*", retry
// count 15, interval 1, transport 4 (dummy).
void CLS_ADR_INIT(CLS_ADR* adr);
// Swaps the u16 fields at 100, 102, 172, 454 and the four addresses, in
// place; the same call converts either way.
void CLS_ADR_SWIXEL(CLS_ADR* adr);
// 1 when both records name the same peer (rules by transport), else 0.
u8 CLS_ADR_COMPARE(const CLS_ADR* a, const CLS_ADR* b);
// The one-line display text ("host:port (TCP/IP)", "Dummy", ...). text is a
// 256-byte buffer.
void CLS_ADR_TO_STRING(const CLS_ADR* adr, PSTRING text);
// Caps the telephone number at 31 characters so that it never runs into the
// option byte; records read from outside pass through it.
void CLS_ADR_CLAMP(CLS_ADR* adr);

// Dotted decimal text of an IPv4 word (bits 24-31 first).
void CLS_IP2IPS(u32 ip, PSTRING text);
// 1 when the text is non-empty and holds digits and dots only.
u8 CLS_IS_REAL_IP(const u8* text);
// The IPv4 word of a dotted text; an empty part counts 0. 0 when the text is
// not an IP text, has a fifth part, or has a part above 255.
u32 CLS_IPS2IP(const u8* text);

// ---------------------------------------------------------------------------
// Host utilities.

// The computer's name (at most 62 characters, Latin-1) in a 63-byte buffer;
// "MacOS X" when the system has none.
void CLS_GET_MACHINE_NAME(PSTRING text);
// The current user's full name (at most 62 characters) in a 63-byte buffer.
void CLS_GET_USER_NAME(PSTRING text);
// This machine's 32-bit hardware address: the last four bytes of the default
// interface's six-byte address (0 when it has none, or without TCP/IP). With
// a text (9 bytes or more), also 8 lower-case hexadecimal digits.
u32 CLS_GET_HARDWARE_ADR(PSTRING text);
// This machine's IPv4 address (the default interface's), 0 without TCP/IP.
// With a text its dotted form; with a name the layer's host name (empty
// until the resolver has found it).
u32 CLS_GET_LOCAL_IPADR(PSTRING text, PSTRING name);

// The "Address Book" content: one 'ADDR' block of the tagged-file format, a
// 12-byte header of three big-endian words (tag, element size 456, count)
// and count records in host order. Encode appends the block to out; decode
// answers the records, none for another tag or size, a count of 0 or a
// short block. The file itself is read and written by CLS_FAV_READ/WRITE.
void CLS_FAV_ENCODE(const std::vector<CLS_ADR>& list, std::vector<u8>* out);
std::vector<CLS_ADR> CLS_FAV_DECODE(const u8* data, size_t size);
// The favourites as a new pointer block of 456-byte rows (a row array), or
// none when the file is missing or holds no such block.
void* CLS_FAV_READ();
// Writes the file anew with every row of the block; 1 when it was closed
// well, 0 when it cannot be made.
u8 CLS_FAV_WRITE(const void* block);

// ---------------------------------------------------------------------------
// The layer's shared record, made by CLS_INIT and freed at exit.

constexpr u32 CLS_MAX_INTERFACES = 20;

struct CLS_DATA {
  u32 idleHook;
  u32 exitHook;
  u8 tcpAvailable;
  u8 cmStarted;         // the connection manager (serial ports) runs
  u8 adspAvailable;     // always 0: AppleTalk does not exist on this host
  u8 otStarted;         // the network endpoints run
  u8 dnrCacheRead;
  u8 dnrCacheOff;
  u32 localIp;          // the default interface's IPv4 address
  u32 hardwareAdr;
  Str63 hostName;
  u32 interfaces[CLS_MAX_INTERFACES];  // every interface's IPv4 address, 0 after the last
  u8 allowRemoteAdmin;  // private packets 1-4 accepted from other hosts
};
extern CLS_DATA* gCLSDATA;

// Starts the layer once (lazily: pipe and listener creation and the
// availability tests call it): the network endpoints, the connection
// manager, the framework variables 6 (machine name) and 7 (own IPv4 text),
// the resolver and its cache (off when flag 0x8 of behaviour byte 24 is
// set), the TCP transport, the idle hook "User" and the exit hook. 1 when it
// runs; 0 only when memory runs out. Hooks are registered once, however
// often it is called.
u8 CLS_INIT();
// Stops the layer and frees its record (the exit hook).
void CLS_KILL();
u8 CLS_TCPIP_AVAILABLE();
u8 CLS_ADSP_AVAILABLE();
// The layer's idle hook: the resolver's state machine.
void _CLS_IDLE(u32 refcon);
// 1 when ip is one of this machine's addresses (any interface, loopback
// included).
u8 CLS_IS_OWN_IP(u32 ip);

// The server clock estimate: set by poll replies on client pipes.
extern ZKT gSRV_TIME;

// ---------------------------------------------------------------------------
// Packet header, 44 bytes in front of every packet on the wire. Bytes 0-15
// are the sender's bookkeeping (the receiver ignores them); the seven words
// from 16 are big-endian on the wire and host order in the queues.

constexpr u32 CLS_PACK_MAGIC = FOURCC("MwAf");
constexpr u32 CLS_PACK_HEADER_SIZE = 44;
constexpr u32 CLS_PACK_MAX = 65535;                           // a packet, header included
constexpr u32 CLS_PACK_MAX_PAYLOAD = CLS_PACK_MAX - CLS_PACK_HEADER_SIZE;

#pragma pack(push, 1)
struct CLS_PACK_HEADER {
  u8 links[8];    // sender's queue links (0 here: the queue lives outside)
  u32 pipeRef;    // owning pipe's handle, host order (local delivery names it)
  u16 length;     // bytes of the packet: received so far / to write, host order
  u8 written;     // written mark
  u8 spare;
  u32 magic;      // 'MwAf'
  u32 type;       // message type, 0 raw
  u32 flags;      // CLS_PF_*
  u32 total;      // message size as sent, over all its packets
  u32 size;       // this packet's payload
  u32 count;      // packets of the message
  u32 index;      // this packet's index, from 1
};
#pragma pack(pop)
static_assert(sizeof(CLS_PACK_HEADER) == 44);
static_assert(offsetof(CLS_PACK_HEADER, pipeRef) == 8 && offsetof(CLS_PACK_HEADER, length) == 12);
static_assert(offsetof(CLS_PACK_HEADER, written) == 14 && offsetof(CLS_PACK_HEADER, magic) == 16);
static_assert(offsetof(CLS_PACK_HEADER, type) == 20 && offsetof(CLS_PACK_HEADER, flags) == 24);
static_assert(offsetof(CLS_PACK_HEADER, total) == 28 && offsetof(CLS_PACK_HEADER, size) == 32);
static_assert(offsetof(CLS_PACK_HEADER, count) == 36 && offsetof(CLS_PACK_HEADER, index) == 40);

enum : u32 {
  CLS_PF_EMPTY = 0x1,
  CLS_PF_FILE_DATA = 0x2,     // file request (index 1) or data part
  CLS_PF_FILE_RSRC = 0x4,     // file resource part
  CLS_PF_CALLER = 0x8,        // reserved, carried from the caller flag
  CLS_PF_STOP = 0x10,
  CLS_PF_POLL_REQ = 0x20,
  CLS_PF_POLL_REPLY = 0x40,
  CLS_PF_RLE = 0x80,
  CLS_PF_SCRAMBLED = 0x100,
  CLS_PF_CONFIG = 0x200,
  CLS_PF_HUFFMAN = 0x400,
  CLS_PF_PRIVATE = 0x800,
  CLS_PF_PCKS = 0x1000
};

constexpr u32 CLS_TYPE_POLL = FOURCC("POLL");
constexpr u32 CLS_TYPE_NILL = FOURCC("NILL");
constexpr u32 CLS_TYPE_PCKS = FOURCC("PCKS");
constexpr u32 CLS_PLATFORM_MAC = FOURCC("MAC ");
constexpr u16 CLS_PROTOCOL_VERSION = 5;

// The seven words between host order and the wire. The bookkeeping bytes
// travel as they are.
void CLS_PACK_HEADER_TO_WIRE(const CLS_PACK_HEADER* host, u8 out[44]);
void CLS_PACK_HEADER_FROM_WIRE(const u8 in[44], CLS_PACK_HEADER* host);

// A packet: its header in host order and its payload. Queues own packets.
struct CLS_PACKET {
  CLS_PACK_HEADER h{};
  std::vector<u8> payload;
  struct CLS_PIPE* pipe = nullptr;  // owning pipe
  std::vector<u8> wire;             // the bytes being written (header + payload)
};
using CLS_PACKET_PTR = std::unique_ptr<CLS_PACKET>;
using CLS_PACK_QUEUE = std::list<CLS_PACKET_PTR>;

// Configuration packet payload ('NILL'), 40 bytes, big-endian except the
// three last words (host order).
struct CLS_CONFIG {
  u16 version;
  u16 fileCompression;
  u16 fileScrambled;
  u16 msgCompression;
  u16 msgScrambled;
  u32 platform;
  u32 hardwareAdr;
  u32 keepAlive;
  u32 largestPacket;
  u32 psnLow;
  u32 psnHigh;
  u32 pipeRef;
};
constexpr u32 CLS_CONFIG_SIZE = 40;
void CLS_CONFIG_TO_WIRE(const CLS_CONFIG* c, u8 out[40]);
void CLS_CONFIG_FROM_WIRE(const u8* in, u32 size, CLS_CONFIG* c);  // a short payload is padded with 0

// A largest packet size as a pipe may use it: 0 stays 0 (the dummy's "no
// limit"), 1..44 becomes 45, above 65535 becomes 65535.
u32 CLS_CLAMP_PACKET_SIZE(u32 size);

// ---------------------------------------------------------------------------
// Pipes.

struct CLS_PIPE;

// Status messages to the owner.
enum : i16 {
  CLS_ST_OPENED = 1,
  CLS_ST_REOPENED = 2,
  CLS_ST_CLOSED_RECONNECT = 3,
  CLS_ST_CLOSED = 4,
  CLS_ST_CONNECT_FAILED = 5,
  CLS_ST_INPUT = 6,
  CLS_ST_WRITE_DONE = 7,
  CLS_ST_WRITE_FAILED = 8,
  CLS_ST_CONFIG = 9,
  CLS_ST_IDENT = 10,
  CLS_ST_SRV_TIME = 11,
  CLS_ST_QUEUE_EMPTY = 12,
  CLS_ST_PACKET_WRITTEN = 13,
  CLS_ST_PACKET_WRITING = 14,
  CLS_ST_WAKE = 15   // on the network's poller thread: a bare wake-up, the owner touches nothing
};
using CLS_STATUS_PROC = void (*)(CLS_PIPE* pipe, i16 message, void* userData);

// Whole messages to the owner: (reference, type, data, size, pipe). The
// callee owns data (a pointer block, released with MEM_DISPOSE_PTR; none for
// an empty message).
using CLS_DATA_PROC = void (*)(void* ref, u32 type, void* data, u32 size, CLS_PIPE* pipe);
// A data-chain row: the first that answers non-zero takes the message and
// owns data.
using CLS_CHAIN_PROC = u8 (*)(void* ref, u32 type, void* data, u32 size, CLS_PIPE* pipe);

// Packet hook of file transfers: (reference, message, file spec, transfer
// type, extra size, pipe, extra size, extra data). Messages 8 a file is
// offered (non-zero accepts; the hook may change the spec, which comes with
// volume -1, folder 0 and the sent name), 9 it has arrived (non-zero keeps
// it, 0 deletes it), 10 it has been sent, 11 the file to send could not be
// opened or read.
using CLS_PACKET_HOOK = u8 (*)(void* ref, u16 message, ZK_FSPEC* spec, u32 type, u32 extraSize, CLS_PIPE* pipe,
                               u32 extraSize2, void* extra);

enum : u16 { CLS_FILE_OFFERED = 8, CLS_FILE_ARRIVED = 9, CLS_FILE_SENT = 10, CLS_FILE_FAILED = 11 };

// File descriptor: the first 320 bytes of a file-transfer request. Sizes,
// name, creator, type and the word at 52 travel big-endian; the sender's
// volume and folder are its own (host order) and only it reads them.
#pragma pack(push, 1)
struct CLS_FILE_DESC {
  u32 dataSize;
  u32 rsrcSize;
  u8 name[36];     // length-prefixed, at most 35 characters
  u32 creator;
  u32 fileType;
  u16 carried;     // carried, not used by the receiver
  i16 vRefNum;     // the sender's own volume
  u32 parID;       // the sender's own folder
  u8 reserved[260];
};
#pragma pack(pop)
static_assert(sizeof(CLS_FILE_DESC) == 320);
static_assert(offsetof(CLS_FILE_DESC, name) == 8 && offsetof(CLS_FILE_DESC, creator) == 44);
static_assert(offsetof(CLS_FILE_DESC, carried) == 52 && offsetof(CLS_FILE_DESC, vRefNum) == 54);
static_assert(offsetof(CLS_FILE_DESC, parID) == 56 && offsetof(CLS_FILE_DESC, reserved) == 60);

// Queues a file-transfer request for the file of spec, as a message of the
// given type with extra data for the receiving owner: packet 1 carries the
// descriptor and the extra data, the file's packets follow as the pipe
// sends. 0 when the file cannot be read or memory runs out.
u8 CLS_PAD_SND_FILE(CLS_PIPE* pipe, const ZK_FSPEC* spec, u32 type, const void* extra, u32 extraSize);

// Pipe flags.
enum : u32 {
  CLS_PIPE_F_OPEN = 0x1,
  CLS_PIPE_F_REOPEN = 0x2,
  CLS_PIPE_F_RECONNECT = 0x4,
  CLS_PIPE_F_LISTENER = 0x8,
  CLS_PIPE_F_STOPPED = 0x10,
  CLS_PIPE_F_KEEPALIVE = 0x20,
  CLS_PIPE_F_OPENING = 0x40,
  CLS_PIPE_F_LOCAL = 0x80,
  CLS_PIPE_F_SERVER = 0x100,
  CLS_PIPE_F_FILE_COMP = 0x600,   // value at bits 9-10: 1 run-length, 2 Huffman
  CLS_PIPE_F_FILE_SCRAMBLE = 0x800,
  CLS_PIPE_F_MSG_COMP = 0x3000,   // value at bits 12-13
  CLS_PIPE_F_MSG_SCRAMBLE = 0x4000,
  CLS_PIPE_F_POLL_REPLY = 0x8000,
  CLS_PIPE_F_ADSP_MSG = 0x10000,
  CLS_PIPE_F_PCKS = 0x80000
};

// A transport: four byte functions plus the life-cycle calls the pipe
// needs. TCP, AppleTalk and serial transports register theirs for their
// kind; a transport may leave any life-cycle call empty.
struct CLS_TRANSPORT {
  u8 (*read)(CLS_PIPE* pipe, void* buffer, u32* count);       // 1: count = bytes read
  u8 (*write)(CLS_PIPE* pipe, const void* data, u32* count);  // 1: write started, count taken
  u8 (*count)(CLS_PIPE* pipe, u32* count);                    // 1 and bytes waiting
  i32 (*wdone)(CLS_PIPE* pipe);                               // 0 done, 1 pending, <0 failed
  u8 (*setup)(CLS_PIPE* pipe, u8 listener, u16 port);         // creation; 0 refuses the pipe
  u8 (*open)(CLS_PIPE* pipe, const CLS_ADR* adr, u8 async);   // 1 opened or started
  u8 (*close)(CLS_PIPE* pipe);
  i32 (*idle)(CLS_PIPE* pipe);
  void (*cleanup)(CLS_PIPE* pipe);                            // before the record is freed
  u8 (*peerIsLocal)(CLS_PIPE* pipe);                          // 1: the peer is a process of this host
  u32 defaultLargest;
};
// The dummy's byte functions: while the pipe is open, reads and counts
// give 0 bytes and writes are taken and dropped; write-done answers 0.
u8 _CLS_PIPE_DUMMY_READ(CLS_PIPE* pipe, void* buffer, u32* count);
u8 _CLS_PIPE_DUMMY_WRITE(CLS_PIPE* pipe, const void* data, u32* count);
u8 _CLS_PIPE_DUMMY_COUNT(CLS_PIPE* pipe, u32* count);
i32 _CLS_PIPE_DUMMY_WDONE(CLS_PIPE* pipe);

// Installs the transport of a kind (1-4); none removes it. The dummy (4) is
// built in.
void CLS_TRANSPORT_REGISTER(u16 kind, const CLS_TRANSPORT* transport);
const CLS_TRANSPORT* CLS_TRANSPORT_GET(u16 kind);

struct CLS_CHAIN_ROW {
  CLS_CHAIN_PROC proc;
  void* ref;
  u16 inactive;
};

struct CLS_FILE_STATE;

struct CLS_PIPE {
  CLS_PIPE* next = nullptr;
  CLS_PIPE* prev = nullptr;
  CLS_ADR adr{};
  u32 largest = 0;          // largest packet size now in use
  u16 defaultLargest = 0;   // restored when the connection ends
  u16 kind = 0;
  void* transport = nullptr;  // the transport's own block
  void* statusUserData = nullptr;
  void* userData = nullptr;
  u32 flags = 0;
  u32 keepAlive = 0;        // seconds, 0 = 60
  u16 pollState = 0;        // 1: a poll went out and nothing arrived since
  ZKT reconnectAt{};       // framework time of the next reconnection attempt
  ZKT keepAliveAt{};       // keep-alive deadline
  u16 writeFailures = 0;
  u8 busy = 0;
  u32 peerIp = 0;
  u32 peerHardware = 0;
  u32 peerPlatform = 0;
  u32 peerPsn[2] = {0, 0};
  u32 peerPipe = 0;
  u8 localOffered = 0;      // this side offered same-machine delivery
  const CLS_TRANSPORT* fn = nullptr;
  CLS_STATUS_PROC status = nullptr;
  CLS_PACK_QUEUE outQueue;
  CLS_PACK_QUEUE inQueue;   // complete message packets waiting for reassembly
  u64 inQueueBytes = 0;     // what inQueue holds, by CLS_PAD_QUEUE_COST
  u64* inHeldShared = nullptr;  // the pool's total of inQueueBytes (a server's pipe), or none
  u32 inQueueLast = 0;      // packets of inQueue that end their message
  // A poll request that came while whole messages waited for the owner: its
  // answer goes once the owner has taken them (1: owed, 2: owed with the
  // request's stamp in pollOwedStamp).
  u8 pollOwed = 0;
  u8 pollOwedStamp[8] = {};
  u64 outQueueBytes = 0;    // what outQueue holds, by CLS_PAD_QUEUE_COST
  u8 slowConsumer = 0;      // outQueue ran over its limit: closed at the next packet pass
  u8 header[44] = {};       // a header read in parts: its first headerHave bytes
  u8 headerHave = 0;
  u32 flushLeft = 0;        // bytes of a flush still to discard (the oldest waiting)
  CLS_PACKET_PTR inFlight;
  CLS_PACKET_PTR receiving;
  CLS_FILE_STATE* file = nullptr;
  CLS_PACKET_PTR fileRequest;
  std::vector<CLS_CHAIN_ROW> chain;
  // traffic counters
  u32 stMessagesDelivered = 0, stBytesExpanded = 0, stBytesReceived = 0, stBytesDelivered = 0,
      stPacketsSavedIn = 0, stPacketsSent = 0, stBytesGiven = 0, stBytesCompressed = 0, stBytesWritten = 0,
      stPacketsSavedOut = 0;
  const u8* ident = nullptr;  // identification payload while status 10 runs
  u32 lastCount = 0;
  u32 handle = 0;           // this pipe's 32-bit handle (CLS_PIPE_FROM_HANDLE)
};

// The 32-bit handle that stands for a pipe on the wire, and back: none for a
// handle that names no living pipe.
u32 CLS_PIPE_HANDLE(const CLS_PIPE* pipe);
CLS_PIPE* CLS_PIPE_FROM_HANDLE(u32 handle);

CLS_PIPE* CLS_PIPE_NEW_EXTENDED(CLS_PIPE** list, u16 kind, CLS_STATUS_PROC status, void* userData, u8 listener,
                                u16 portOrIndex, const u8* atName, const u8* atType);
CLS_PIPE* CLS_PIPE_NEW(CLS_PIPE** list, u16 kind, CLS_STATUS_PROC status, void* userData, u8 listener, u16 port);
CLS_PIPE* CLS_PIPE_NEW_AND_OPEN(CLS_PIPE** list, CLS_STATUS_PROC status, void* userData, CLS_ADR* adr);
u8 CLS_PIPE_OPEN(CLS_PIPE* pipe, CLS_ADR* adr);
u8 CLS_PIPE_OPEN_ASYNC(CLS_PIPE* pipe, CLS_ADR* adr);
u8 CLS_PIPE_READ(CLS_PIPE* pipe, void* buffer, u32* count);
u8 CLS_PIPE_COUNT(CLS_PIPE* pipe, u32* count);
u8 CLS_PIPE_IS_WRITE_DONE(CLS_PIPE* pipe);
u32 CLS_PIPE_WRITE_EXTENDED(CLS_PIPE* pipe, const void* data, u32 count, u8 wait, u32 seconds);
u8 CLS_PIPE_WRITE(CLS_PIPE* pipe, const void* data, u32* count);
u8 CLS_PIPE_WRITE_SYNC_PSTR(CLS_PIPE* pipe, const u8* text);
// Discards the input waiting now (not what arrives later), within the
// pass's budget; the rest of it is discarded before anything is counted or
// read in later passes, so a peer that keeps sending never holds the caller.
void CLS_PIPE_FLUSH(CLS_PIPE* pipe);
// 1 while a flush still has bytes to discard.
u8 CLS_PIPE_FLUSHING(CLS_PIPE* pipe);
u8 CLS_PIPE_IS_OPEN(const CLS_PIPE* pipe);
i32 CLS_PIPE_IDLE(CLS_PIPE* pipe);
u8 CLS_PIPE_CLOSE(CLS_PIPE* pipe);
void CLS_PIPE_KILL(CLS_PIPE* pipe, CLS_PIPE** list);
u8 CLS_PIPE_INSTALL_DATA_CHAIN(CLS_PIPE* pipe, CLS_CHAIN_PROC proc, void* ref, u16 inactive);
u8 CLS_PIPE_UNINSTALL_DATA_CHAIN(CLS_PIPE* pipe, CLS_CHAIN_PROC proc, void* ref);
u8 CLS_PIPE_GET_PROPERTY(CLS_PIPE* pipe, u16 property, void* out);
void* CLS_PIPE_GET_USERDATA(const CLS_PIPE* pipe);
void CLS_PIPE_SET_USERDATA(CLS_PIPE* pipe, void* value);

// Transports report the connection's changes through these.
void CLS_PIPE_REPORT_OPENED(CLS_PIPE* pipe);
void CLS_PIPE_REPORT_CLOSED(CLS_PIPE* pipe);
void CLS_PIPE_SEND_STATUS(CLS_PIPE* pipe, i16 message);
// What a device controller keeps of its pipe's status: *open follows the
// opens and closes, and a pipe that closed or failed to connect is retried
// `retrySeconds` later.
void CLS_PIPE_FOLLOW_STATUS(CLS_PIPE* pipe, i16 message, u8* open, u32 retrySeconds);
// The packet-state clean-up of a connection that ended.
void CLS_PIPE_CLEAN_PACKET_STATE(CLS_PIPE* pipe);

// ---------------------------------------------------------------------------
// Serial pipes (kind 3): a port of the connection manager, opened by the
// port name and telephone number of the address record, or, for a pipe
// that serves a server, listening on its port for a caller. The layer's
// start registers the transport; the calls below are its table entries.

// Set-up: the port by its index in the connection manager's list; a
// listener-side pipe starts listening at once (0 when that fails).
u8 CLS_PIPE_CMTB_INIT(CLS_PIPE* pipe, u8 listener, u16 portIndex);
// Opens the port named by adr->serialPort, dialling adr->phone on a modem
// port; the pipe's largest packet becomes the port's packet size (45 for a
// size of 0). 0 for a listening pipe or when the port does not open.
u8 CLS_PIPE_CMTB_OPEN(CLS_PIPE* pipe, const CLS_ADR* adr, u8 async);
// Reports the close and closes the port; a listening pipe listens again
// at its next idle. 0 when the pipe was not open.
u8 CLS_PIPE_CMTB_CLOSE(CLS_PIPE* pipe);
// Closes the port and frees the transport's block.
void CLS_PIPE_CMTB_KILL(CLS_PIPE* pipe);
u8 CLS_PIPE_CMTB_READ(CLS_PIPE* pipe, void* buffer, u32* count);
u8 CLS_PIPE_CMTB_WRITE(CLS_PIPE* pipe, const void* data, u32* count);
u8 CLS_PIPE_CMTB_COUNT(CLS_PIPE* pipe, u32* count);
i32 CLS_PIPE_CMTB_WDONE(CLS_PIPE* pipe);
// Accepts a caller on a listening pipe (1 when the pipe opened in this
// pass) and closes a pipe whose line broke.
i32 CLS_PIPE_CMTB_IDLE(CLS_PIPE* pipe);
extern const CLS_TRANSPORT CLS_PIPE_CMTB_TRANSPORT;

// A pipe of kind 2 on an already connected stream socket (a socket pair or
// an accepted connection): opened at once (status 1), non-blocking, closed
// and released with the pipe. The pipe owns fd. None when the layer cannot
// start or fd is not a socket.
CLS_PIPE* CLS_PIPE_NEW_ON_SOCKET(CLS_PIPE** list, int fd, CLS_STATUS_PROC status, void* userData);

// ---------------------------------------------------------------------------
// The packet layer.

using CLS_PAD_COMPARE = u8 (*)(u32 type, const void* queued, const void* fresh);

u8 CLS_PAD_MAKE(CLS_PACK_QUEUE* queue, CLS_PIPE* pipe, const void* data, u32 size, u32 type, u16 largest,
                u8 callerFlag);
u8 CLS_PAD_MAKE_EXTENDED(CLS_PACK_QUEUE* queue, CLS_PIPE* pipe, const void* data, u32 size, u32 type, u16 largest,
                         u8 callerFlag, u8 front, u8 replace, CLS_PAD_COMPARE compare);
// Puts a made packet into a queue by the replace and front rules.
void CLS_PAD_QUEUE_INSERT(CLS_PACK_QUEUE* queue, CLS_PACKET_PTR packet, u8 front, u8 replace,
                          CLS_PAD_COMPARE compare);
void CLS_PAD_DISPOSE(CLS_PACK_QUEUE* queue);

// Takes up to a packet's worth of queued packets into one 'PCKS' packet; none
// when fewer than two fit or the head is part of a longer message.
CLS_PACKET_PTR CLS_PAD_ENCAPSULATE(CLS_PACK_QUEUE* queue, u32 largest);

u8 CLS_PAD_SND_IDENT_MSG(CLS_PIPE* pipe, const u8* name, const u8* name2, u32 value);
u8 CLS_PAD_SND_APP_CONFIG(CLS_PIPE* pipe);
// Queues this side's configuration packet (front, no replace).
u8 CLS_PAD_SND_CONFIG(CLS_PIPE* pipe, const CLS_CONFIG* config);
// Queues a poll request (front, replace).
u8 CLS_PAD_SND_POLL(CLS_PIPE* pipe);

u8 CLS_PROCESS_PIPE_OUT_PACKETS(CLS_PIPE* pipe, CLS_DATA_PROC data, CLS_PACKET_HOOK hook, void* ref);
u8 CLS_PROCESS_PIPE_PACKETS(CLS_PIPE* pipe, CLS_DATA_PROC data, CLS_PACKET_HOOK hook, void* ref);
u8 CLS_PROCESS_PIPE_IN_PACKETS(CLS_PIPE* pipe, CLS_DATA_PROC data, CLS_PACKET_HOOK hook, void* ref);
void _CLS_PROCESS_PIPE_IN_COMPLETE(CLS_PACKET_PTR packet, CLS_PIPE* pipe, CLS_DATA_PROC data, CLS_PACKET_HOOK hook,
                                   void* ref);
u8 CLS_PAD_CHECK(CLS_PACK_QUEUE* queue, CLS_PIPE* pipe, CLS_DATA_PROC data, void* ref);
// Undoes compression of one message and hands it to the pipe's data chain,
// then to proc. data is a pointer block (none for an empty message) that the
// call owns from here on.
void _CLS_PAD_DELIVER_DATA(const CLS_PACK_HEADER* h, void* data, u32 size, CLS_PIPE* pipe, CLS_DATA_PROC proc,
                           void* ref);

// The file-transfer steps. Reception: the request (packet 1, flag 0x2),
// then the packets of the data part (0x2) and of the resource part (0x4);
// each takes its packet. Sending: the start, for the request at the head of
// the pipe's outgoing queue, and each further packet of the file.
void _CLS_PROCESS_PIPE_IN_FILE_PACKET_START(CLS_PACKET_PTR packet, CLS_PIPE* pipe, CLS_PACKET_HOOK hook, void* ref);
void _CLS_PROCESS_PIPE_IN_FILE_PACKET_DFRK(CLS_PACKET_PTR packet, CLS_PIPE* pipe, CLS_PACKET_HOOK hook, void* ref);
void _CLS_PROCESS_PIPE_IN_FILE_PACKET_RFRK(CLS_PACKET_PTR packet, CLS_PIPE* pipe, CLS_PACKET_HOOK hook, void* ref);
void _CLS_PROCESS_PIPE_OUT_FILE_PACKET_START(CLS_PIPE* pipe, CLS_PACKET_HOOK hook, void* ref);
void _CLS_PROCESS_PIPE_OUT_FILE_PACKET_CONT(CLS_PIPE* pipe, CLS_PACKET_HOOK hook, void* ref);

// Same-machine delivery. Each datagram carries the side it is for in its
// first four bytes: 'CLSc' (sent by a server-side pipe, for a client) or
// 'CLSs' (for a server). A process that offers it binds its local socket
// with CLS_LOCAL_START; CLS_LOCAL_OFFER fills the three same-machine words
// of a configuration packet (0 when not offered). CLS_LOCAL_RECEIVE takes
// the packets that have come by the local socket and handles each like a
// packet read from its pipe, with the callbacks the owner lookup gives for
// that pipe (0 from the lookup: not taken); answers their number.
using CLS_LOCAL_OWNER_PROC = u8 (*)(CLS_PIPE* pipe, CLS_DATA_PROC* data, CLS_PACKET_HOOK* hook, void** ref);
u8 CLS_LOCAL_START();
u8 CLS_LOCAL_AVAILABLE();
void CLS_LOCAL_STOP();
void CLS_LOCAL_OFFER(CLS_PIPE* pipe, CLS_CONFIG* config);
// Without an owner lookup the packets go by their side to _CLS_CLIENT_AE or
// _CLS_SERVER_AE.
u32 CLS_LOCAL_RECEIVE(CLS_LOCAL_OWNER_PROC owner);
constexpr u32 CLS_LOCAL_TO_CLIENT = FOURCC("CLSc");
constexpr u32 CLS_LOCAL_TO_SERVER = FOURCC("CLSs");
// The handlers of the two sides, for one datagram (size: exactly 44 + its
// payload) from the sending process: the client handler looks only among
// the clients ("Client not Found", -108, when no client has that pipe), the
// server handler only among the servers' pipes (0 when none has it). A
// handle naming no pipe is "Pipe is NULL", -108. 0 when handled.
i32 _CLS_CLIENT_AE(const void* bytes, u32 size, u32 sender);
i32 _CLS_SERVER_AE(const void* bytes, u32 size, u32 sender);
// Sends the pipe's packet in flight to the peer process.
void _CLS_PROCESS_PIPE_OUT_LOCAL(CLS_PIPE* pipe);
// Handles one packet that came by the local socket (size: the whole
// datagram, exactly 44 + its payload); 0, or a negative code.
i32 _CLS_PAD_DISPATCH_AE(const void* bytes, u32 size, CLS_PIPE* pipe, CLS_DATA_PROC data, CLS_PACKET_HOOK hook,
                         void* ref);

// What a queued packet costs against its queue's limit: its 44 header
// bytes, its payload and the record that holds it.
constexpr u32 CLS_PAD_PACKET_RECORD = 64;
inline u64 CLS_PAD_QUEUE_COST(const CLS_PACKET& p) {
  return CLS_PACK_HEADER_SIZE + p.payload.size() + CLS_PAD_PACKET_RECORD;
}
// The bytes a pipe may hold for messages whose last packet has not come.
constexpr u64 CLS_PAD_IN_QUEUE_MAX = 64ull << 20;
// The largest message the layer takes in: what its own sending side can
// queue for one pipe (CLS_PAD_OUT_QUEUE_MAX). A packet announcing a longer
// one is refused at its header and its connection closed.
constexpr u32 CLS_PAD_MESSAGE_MAX = 16u << 20;
// The bytes all pipes of one server may hold together for unfinished
// messages: eight of the largest messages arriving at once. Without it a
// pool of pipes each at its own limit holds its limit times the pool.
constexpr u64 CLS_SRV_IN_HELD_MAX = 8ull * CLS_PAD_MESSAGE_MAX;
// The bytes a pipe may hold for sending. A peer that lets more pile up does
// not read: it is closed as a slow consumer. Far above the largest message
// of this system (a clip list of thousands of clips), small enough that a
// peer cannot make the host swap.
constexpr u64 CLS_PAD_OUT_QUEUE_MAX = 16ull << 20;
// Complete messages a pipe holds for delivery before it stops reading: the
// rest waits in the connection (the owner takes one message per pass).
constexpr u32 CLS_PAD_IN_LAST_MAX = 64;
// How long one pass may spend discarding input (CLS_PIPE_FLUSH), in
// microseconds; what is left goes on in the next pass.
constexpr u64 CLS_PIPE_FLUSH_BUDGET_US = 2000;

void CLS_PAD_STAT_PACK_SENT(CLS_PIPE* pipe, u32 bytes);
void CLS_PAD_STAT_PACK_DELIVERED(CLS_PIPE* pipe, u32 bytes);
void CLS_PAD_STAT_PACK_ENCAPSULATED(CLS_PIPE* pipe, u8 sending, u32 saved);
void CLS_PAD_STAT_COMPRESSION(CLS_PIPE* pipe, u8 sending, u32 before, u32 after);

// ---------------------------------------------------------------------------
// Listeners ("ears"): one listening endpoint per network transport of a
// server; each pool pipe of the server waits on it for one connection.

struct CLS_EAR;
// The owner's ear hook: message 5, a TCP listener was bound (its bound port
// is known from then on).
using CLS_EAR_HOOK = void (*)(CLS_EAR* ear, void* owner, i16 message);

struct CLS_EAR {
  CLS_EAR* next = nullptr;
  CLS_EAR* prev = nullptr;
  void* owner = nullptr;
  u16 kind = 0;          // CLS_KIND_ADSP or CLS_KIND_TCP
  u16 boundPort = 0;     // 0 until the endpoint is bound
  void* endpoint = nullptr;  // the transport's listening endpoint (none for pool size 0)
  CLS_EAR_HOOK hook = nullptr;
};

// A listener at the end of the list: AppleTalk makes nothing here (still a
// success); TCP fails without TCP/IP, makes no endpoint for pool size 0, else
// a listening endpoint on the port (0: any free port) for that many
// connections. None on failure.
CLS_EAR* CLS_EAR_NEW(CLS_EAR** list, CLS_EAR_HOOK hook, u16 kind, const u8* atName, const u8* atType, void* owner,
                     u16 port, u16 poolSize);
void CLS_EAR_KILL(CLS_EAR* ear, CLS_EAR** list);
// Records the bound port of each TCP listener once it is bound and tells
// its hook (message 5). 0.
i32 CLS_EARS_IDLE(CLS_EAR* list);

// ---------------------------------------------------------------------------
// Clients: the owner side of one outgoing connection.

struct CLS_CLIENT {
  CLS_CLIENT* next = nullptr;
  CLS_CLIENT* prev = nullptr;
  CLS_PIPE* pipe = nullptr;  // none until the first open
  u8 reopen = 1;             // copied into the pipe's flag 0x2 when it is made
  u8 raw = 0;                // bare bytes instead of packets
  ZKD clockDiff{};           // server clock estimate against ours, at each status 11
  u8 serverAhead = 0;
  CLS_DATA_PROC data = nullptr;
  CLS_PACKET_HOOK hook = nullptr;
  CLS_STATUS_PROC status = nullptr;
  void* ref = nullptr;
  CLS_PIPE* pipes = nullptr;  // the list the client's pipe lives in
};
extern CLS_CLIENT* gCLS_CLIENTS;

// Bit 0 of the retrieve flags: a user cancel does not end the wait.
constexpr u32 CLS_RETRIEVE_NO_CANCEL = 1;
// Seconds of the close handshake and of a retrieve without a time given.
constexpr u32 CLS_CLIENT_DRAIN_SECONDS = 30;
constexpr u32 CLS_RETRIEVE_SECONDS = 60;

// A client with the callbacks (without a data callback messages are
// discarded), reopening automatically; none when memory runs out.
CLS_CLIENT* CLS_CLIENT_INIT(CLS_DATA_PROC data, CLS_PACKET_HOOK hook, CLS_STATUS_PROC status, void* ref);
// Idles the pipe and runs its packet pass (raw clients: the data callback
// reads waiting bytes itself, then one sending step). 0 without pipe.
u8 CLS_CLIENT_IDLE(CLS_CLIENT* client);
u8 CLS_CLIENT_IS_ONLINE(const CLS_CLIENT* client);
// Opens synchronously (the pipe is made on the first open, killed again when
// that open fails); an opened pipe polls for keep-alive. 1 when open.
u8 CLS_CLIENT_OPEN(CLS_CLIENT* client, CLS_ADR* adr);
// Starts the open: an unresolved address is resolved first without waiting,
// a failed resolve arriving as status 5. 1 when started or done.
u8 CLS_CLIENT_OPEN_ASYNC(CLS_CLIENT* client, CLS_ADR* adr);
// Queues a message at the pipe's largest packet size; 0 when offline.
u8 CLS_CLIENT_SEND(CLS_CLIENT* client, const void* data, u32 type, u32 size);
u8 CLS_CLIENT_SEND_EXTENDED(CLS_CLIENT* client, const void* data, u32 type, u32 size, u8 front, u8 replace,
                            CLS_PAD_COMPARE compare);
// Sends a request and waits for the first message of reply type 1 or 2:
// its data (a pointer block the caller owns; none for an empty reply or no
// reply), its type in *replyType ('NILL' when none came). The wait yields to
// the system, idles this client and keeps the layer's servers and the
// resolver running; it ends at the deadline (60 s for 0), on a user cancel
// (unless CLS_RETRIEVE_NO_CANCEL) or when the client goes offline, with
// *failed = 1.
void* CLS_CLIENT_SYNC_RETRIEVE_EXTENDED(CLS_CLIENT* client, u32 type, const void* data, u32 size, u32 reply1,
                                        u32 reply2, u8* failed, u32* replyType, u32 seconds, u32 flags);
void* CLS_CLIENT_SYNC_RETRIEVE(CLS_CLIENT* client, u32 type, const void* data, u32 size, u32 reply1, u32 reply2,
                               u8* failed, u32* replyType);
// Closes with the handshake (queued messages are sent and a poll answered
// first, within 30 seconds), then frees the client.
void CLS_CLIENT_KILL(CLS_CLIENT* client);
CLS_CLIENT* CLS_CLIENT_INIT_AND_OPEN(CLS_ADR* adr, CLS_DATA_PROC data, CLS_PACKET_HOOK hook, CLS_STATUS_PROC status,
                                     void* ref);
// The status callback of every client pipe.
void _CLS_CLIENT_STATUS(CLS_PIPE* pipe, i16 message, void* client);

// ---------------------------------------------------------------------------
// Servers: many connections at once from a fixed pool of pipes.

// The server settings, 312 bytes, stored in host byte order inside their
// owner's settings.
enum : u32 { CLS_SRV_ADSP = 0x1, CLS_SRV_TCP = 0x2, CLS_SRV_SERIAL = 0x4 };

#pragma pack(push, 1)
// The most pipes of one kind a server holds ready, as the settings dialog
// allows: every pass walks the pool, and no station has more clients at
// once than this.
constexpr u16 CLS_SRV_PIPES_MAX = 1024;

struct CLS_SRV_PREFS {
  u32 transports;        // CLS_SRV_*
  u8 atName[33];         // AppleTalk object name to register
  u8 atType[33];         // AppleTalk type to register
  u16 atPipes;
  u8 ipText[34];         // this machine's dotted IPv4 address, written by CLS_SERVER_INIT
  u16 tcpPipes;          // the most TCP clients served at once
  u16 tcpPort;
  u16 serialPipes;       // entries used below
  u16 serialPorts[92];   // connection-manager port indexes
  u16 paneNumber;        // edited in the TCP/IP pane; not acted on here
  u16 paneOption;        // bit 0 edited in the TCP/IP pane; not acted on here
  u8 sameMachine;        // 1: offer same-machine delivery
  u8 keepAlive;          // seconds, 1-255; 0 becomes 60 when the server starts
  u16 fileScrambled;
  u16 fileCompression;   // 0 none, 1 run-length, 2 Huffman
  u16 msgCompression;
  u16 msgScrambled;
  u8 reserved[2];
};
#pragma pack(pop)
static_assert(sizeof(CLS_SRV_PREFS) == 312);
static_assert(offsetof(CLS_SRV_PREFS, atName) == 4 && offsetof(CLS_SRV_PREFS, atType) == 37);
static_assert(offsetof(CLS_SRV_PREFS, atPipes) == 70 && offsetof(CLS_SRV_PREFS, ipText) == 72);
static_assert(offsetof(CLS_SRV_PREFS, tcpPipes) == 106 && offsetof(CLS_SRV_PREFS, tcpPort) == 108);
static_assert(offsetof(CLS_SRV_PREFS, serialPipes) == 110 && offsetof(CLS_SRV_PREFS, serialPorts) == 112);
static_assert(offsetof(CLS_SRV_PREFS, paneNumber) == 296 && offsetof(CLS_SRV_PREFS, sameMachine) == 300);
static_assert(offsetof(CLS_SRV_PREFS, keepAlive) == 301 && offsetof(CLS_SRV_PREFS, fileScrambled) == 302);
static_assert(offsetof(CLS_SRV_PREFS, fileCompression) == 304 && offsetof(CLS_SRV_PREFS, msgCompression) == 306);
static_assert(offsetof(CLS_SRV_PREFS, msgScrambled) == 308 && offsetof(CLS_SRV_PREFS, reserved) == 310);

struct CLS_SERVER {
  CLS_SERVER* next = nullptr;
  CLS_SERVER* prev = nullptr;
  CLS_SRV_PREFS prefs{};
  CLS_PIPE* pool = nullptr;     // never grows or shrinks while the server runs
  CLS_PIPE* cursor = nullptr;   // the pool pipe the next idle starts with
  CLS_EAR* ears = nullptr;
  u16 budget = 0;               // quiet pipes served per idle
  CLS_DATA_PROC data = nullptr;
  CLS_PACKET_HOOK hook = nullptr;
  CLS_STATUS_PROC status = nullptr;
  CLS_EAR_HOOK earHook = nullptr;
  void* ref = nullptr;
  u16 idleDepth = 0;            // CLS_SERVER_IDLE calls running on this server
  u64 inHeld = 0;               // input its pool's pipes hold (CLS_SRV_IN_HELD_MAX)
  u8 killed = 0;                // killed from inside its own pass: freed when the pass ends
};
extern CLS_SERVER* gCLS_SERVERS;

// Builds a server from its settings: listeners and a pool of listening
// pipes per transport; the settings are written back (own IPv4 text,
// keep-alive 60 for 0). Pipes or listeners that cannot be made are left out.
// None when memory runs out.
CLS_SERVER* CLS_SERVER_INIT(CLS_SRV_PREFS* prefs, CLS_DATA_PROC data, CLS_PACKET_HOOK hook, CLS_STATUS_PROC status,
                            CLS_EAR_HOOK earHook, void* ref);
// Serves the listeners, then the pool round-robin: busy pipes every call,
// quiet ones within the budget (the square root of the TCP pool, at least
// 5). 1 when anything happened (further idle rounds are asked for at once).
u8 CLS_SERVER_IDLE(CLS_SERVER* server);
// Killed from inside its own pass (by anything a callback called), the
// server stops serving at once, calls its owner no more, and is freed when
// that pass ends.
void CLS_SERVER_KILL(CLS_SERVER* server);
// Queues a message on one open pool pipe; 0 when the pipe is not the
// server's or not open.
u8 CLS_SERVER_SEND(CLS_SERVER* server, CLS_PIPE* pipe, const void* data, u32 type, u32 size);
// With no pipe, on every open pool pipe (the answer of the last one; 0 when
// none is open).
u8 CLS_SERVER_SEND_EXTENDED(CLS_SERVER* server, CLS_PIPE* pipe, const void* data, u32 type, u32 size, u8 front,
                            u8 replace, CLS_PAD_COMPARE compare);
// 1 when a TCP/IP address names this server itself: its port, and one of
// this machine's addresses (any interface, loopback, "localhost").
u8 CLS_SERVER_IS_ADRES_OK(CLS_SERVER* server, CLS_ADR* adr);
void CLS_SERVER_DEFAULT_EARHOOK(CLS_EAR* ear, void* server, i16 message);
void _CLS_SERVER_STATUS(CLS_PIPE* pipe, i16 message, void* server);
// 1 when the pipe is one of the server's pool.
u8 CLS_SERVER_OWNS_PIPE(const CLS_SERVER* server, const CLS_PIPE* pipe);
