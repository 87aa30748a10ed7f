#pragma once

// How a request and its reply travel over the board simulator's socket. The
// socket is a Unix-domain SOCK_SEQPACKET socket, so each request and each reply
// is exactly one message.
//
//   request: code (u32 LE) | sequence (u32 LE) | input size (u16 LE) |
//            output size (u16 LE) | input
//   reply:   status (u8: 1 success, 0 failure) | sequence (u32 LE) |
//            output size (u16 LE) | output
//
// A reply carries the sequence number of its request, so a reply that comes
// after its request gave up is never taken for the answer to a later one.
// A reply to a failed request carries no output.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quorvel::sim {

constexpr size_t kRequestHeader = 12;
constexpr size_t kReplyHeader = 7;
constexpr size_t kMaxPayload = 64;  // far above the largest request (4 bytes)

struct Request {
    uint32_t code = 0;
    uint32_t sequence = 0;
    std::vector<uint8_t> input;
    uint16_t outputSize = 0;
};

struct Reply {
    bool ok = false;
    std::vector<uint8_t> output;
    uint32_t sequence = 0;
};

std::vector<uint8_t> EncodeRequest(uint32_t code, uint32_t sequence,
                                   std::span<const uint8_t> input, uint16_t outputSize);
// Nothing for a message that is not a well-formed request.
std::optional<Request> DecodeRequest(std::span<const uint8_t> message);

std::vector<uint8_t> EncodeReply(const Reply& reply);
std::optional<Reply> DecodeReply(std::span<const uint8_t> message);

} // namespace quorvel::sim
