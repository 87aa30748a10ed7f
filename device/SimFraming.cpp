/*
 * Packs and unpacks the simulator's messages byte by byte with shifts, so the layout depends on
 * neither the host's byte order nor struct padding. The Get helpers check no bounds; the decoders
 * therefore test the header length before they call them. They also demand that the stated size
 * account for the whole message, so both cut-off and overlong ones are turned down.
 */
#include "device/SimFraming.h"

namespace quorvel::sim {
namespace {

void PutU16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

void PutU32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(uint8_t(v >> shift));
}

uint16_t GetU16(std::span<const uint8_t> in, size_t at)
{
    return uint16_t(in[at] | (in[at + 1] << 8));
}

uint32_t GetU32(std::span<const uint8_t> in, size_t at)
{
    // The upper half is widened before the shift. Bytes 50 20 22 00 give 0x2050 and 0x0022,
    // together 0x222050.
    return uint32_t(GetU16(in, at)) | uint32_t(GetU16(in, at + 2)) << 16;
}

} // namespace

std::vector<uint8_t> EncodeRequest(uint32_t code, uint32_t sequence,
                                   std::span<const uint8_t> input, uint16_t outputSize)
{
    std::vector<uint8_t> out;
    PutU32(out, code);
    PutU32(out, sequence);
    // Narrowed to 16 bits; DecodeRequest takes at most kMaxPayload bytes, so input has to stay
    // within that.
    PutU16(out, uint16_t(input.size()));
    PutU16(out, outputSize);
    out.insert(out.end(), input.begin(), input.end());
    return out;
}

std::optional<Request> DecodeRequest(std::span<const uint8_t> message)
{
    if (message.size() < kRequestHeader)
        return std::nullopt;
    Request request;
    request.code = GetU32(message, 0);
    request.sequence = GetU32(message, 4);
    const uint16_t inputSize = GetU16(message, 8);
    request.outputSize = GetU16(message, 10);
    if (inputSize > kMaxPayload || request.outputSize > kMaxPayload ||
        message.size() != kRequestHeader + inputSize)
        return std::nullopt;
    request.input.assign(message.begin() + kRequestHeader, message.end());
    return request;
}

std::vector<uint8_t> EncodeReply(const Reply& reply)
{
    std::vector<uint8_t> out{uint8_t(reply.ok ? 1 : 0)};
    PutU32(out, reply.sequence);
    // A failed reply is sent without output even if the caller filled some in.
    const size_t size = reply.ok ? reply.output.size() : 0;
    PutU16(out, uint16_t(size));
    out.insert(out.end(), reply.output.begin(), reply.output.begin() + size);
    return out;
}

std::optional<Reply> DecodeReply(std::span<const uint8_t> message)
{
    if (message.size() < kReplyHeader || message[0] > 1)
        return std::nullopt;
    // The size follows the status byte and four sequence bytes, hence offset 5.
    const uint16_t size = GetU16(message, 5);
    if (size > kMaxPayload || message.size() != kReplyHeader + size)
        return std::nullopt;
    return Reply{message[0] == 1, {message.begin() + kReplyHeader, message.end()},
                 GetU32(message, 1)};
}

} // namespace quorvel::sim
