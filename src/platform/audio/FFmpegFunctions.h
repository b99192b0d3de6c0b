/*
 * One macro list drives two expansions in this file: a table of function pointers, and a set of
 * constants that carry the same names inside platform::ffmpeg. A call through such a constant
 * enters a small static function, which asks for the table, picks its own member and passes the
 * arguments on, or returns a failure value when there is no table. All pointer types are taken
 * from FFmpeg's headers with decltype, so a signature is never written by hand and the table, the
 * forwarder and the headers agree by construction. To add a function, add a line to the list and,
 * if needed, the header that declares it.
 */
#pragma once

// The FFmpeg functions the program calls, reached through the libraries FFmpegLoader opens: ffmpeg::avcodec_open2
// and so on, with FFmpeg's own signatures. The headers still give the types, macros and inline helpers; nothing is
// linked against FFmpeg, so a direct call of one of its functions fails to link. A function called before the
// libraries could be loaded loads them; when they cannot be, it does nothing and answers a failure (a null pointer,
// AVERROR(ENOSYS), zero) rather than crash, but callers ask ffmpeg::load() first so the reason reaches the user.

#include "platform/audio/FFmpegLoader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/vorbis_parser.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

#include <cerrno>
#include <type_traits>

namespace platform::ffmpeg {

// Each function with the library that holds it.
#define VELLORA_FFMPEG_FUNCTIONS(X)                                                                                    \
    X(kAvutil, av_audio_fifo_alloc)                                                                                    \
    X(kAvutil, av_audio_fifo_free)                                                                                     \
    X(kAvutil, av_audio_fifo_read)                                                                                     \
    X(kAvutil, av_audio_fifo_size)                                                                                     \
    X(kAvutil, av_audio_fifo_write)                                                                                    \
    X(kAvutil, av_channel_layout_compare)                                                                              \
    X(kAvutil, av_channel_layout_copy)                                                                                 \
    X(kAvutil, av_channel_layout_default)                                                                              \
    X(kAvutil, av_channel_layout_uninit)                                                                               \
    X(kAvutil, av_dict_get)                                                                                            \
    X(kAvutil, av_frame_alloc)                                                                                         \
    X(kAvutil, av_frame_free)                                                                                          \
    X(kAvutil, av_frame_get_buffer)                                                                                    \
    X(kAvutil, av_frame_unref)                                                                                         \
    X(kAvutil, av_free)                                                                                                \
    X(kAvutil, av_get_bytes_per_sample)                                                                                \
    X(kAvutil, av_log_set_level)                                                                                       \
    X(kAvutil, av_malloc)                                                                                              \
    X(kAvutil, av_max_alloc)                                                                                           \
    X(kAvutil, av_rescale)                                                                                             \
    X(kAvutil, av_rescale_q)                                                                                           \
    X(kAvutil, av_rescale_q_rnd)                                                                                       \
    X(kAvutil, av_sample_fmt_is_planar)                                                                                \
    X(kSwresample, swr_alloc_set_opts2)                                                                                \
    X(kSwresample, swr_close)                                                                                          \
    X(kSwresample, swr_convert)                                                                                        \
    X(kSwresample, swr_free)                                                                                           \
    X(kSwresample, swr_get_out_samples)                                                                                \
    X(kSwresample, swr_init)                                                                                           \
    X(kSwresample, swr_set_matrix)                                                                                     \
    X(kAvcodec, av_get_audio_frame_duration2)                                                                          \
    X(kAvcodec, av_packet_alloc)                                                                                       \
    X(kAvcodec, av_packet_clone)                                                                                       \
    X(kAvcodec, av_packet_free)                                                                                        \
    X(kAvcodec, av_packet_get_side_data)                                                                               \
    X(kAvcodec, av_packet_rescale_ts)                                                                                  \
    X(kAvcodec, av_packet_unref)                                                                                       \
    X(kAvcodec, av_vorbis_parse_frame_flags)                                                                           \
    X(kAvcodec, av_vorbis_parse_free)                                                                                  \
    X(kAvcodec, av_vorbis_parse_init)                                                                                  \
    X(kAvcodec, avcodec_alloc_context3)                                                                                \
    X(kAvcodec, avcodec_descriptor_get)                                                                                \
    X(kAvcodec, avcodec_find_decoder)                                                                                  \
    X(kAvcodec, avcodec_find_encoder)                                                                                  \
    X(kAvcodec, avcodec_flush_buffers)                                                                                 \
    X(kAvcodec, avcodec_free_context)                                                                                  \
    X(kAvcodec, avcodec_open2)                                                                                         \
    X(kAvcodec, avcodec_parameters_copy)                                                                               \
    X(kAvcodec, avcodec_parameters_from_context)                                                                       \
    X(kAvcodec, avcodec_parameters_to_context)                                                                         \
    X(kAvcodec, avcodec_receive_frame)                                                                                 \
    X(kAvcodec, avcodec_receive_packet)                                                                                \
    X(kAvcodec, avcodec_send_frame)                                                                                    \
    X(kAvcodec, avcodec_send_packet)                                                                                   \
    X(kAvformat, av_find_best_stream)                                                                                  \
    X(kAvformat, av_interleaved_write_frame)                                                                           \
    X(kAvformat, av_read_frame)                                                                                        \
    X(kAvformat, av_seek_frame)                                                                                        \
    X(kAvformat, av_write_trailer)                                                                                     \
    X(kAvformat, avformat_alloc_output_context2)                                                                       \
    X(kAvformat, avformat_close_input)                                                                                 \
    X(kAvformat, avformat_find_stream_info)                                                                            \
    X(kAvformat, avformat_free_context)                                                                                \
    X(kAvformat, avformat_new_stream)                                                                                  \
    X(kAvformat, avformat_open_input)                                                                                  \
    X(kAvformat, avformat_write_header)                                                                                \
    X(kAvformat, avio_closep)                                                                                          \
    X(kAvformat, avio_open)

// The pointer table, with one member per list entry under the function's own name, so that
// &Functions::name can serve as a template argument below. Members start null, and Forward tests
// only the pointer to the table, not the member it calls. A table may therefore be handed out only
// once all its members are set.
struct Functions {
// The leading :: selects FFmpeg's global declaration rather than the member being declared.
// decltype does not evaluate its operand, so naming the function here creates no reference for the
// linker. For example, X(kAvutil, av_malloc) becomes a member av_malloc of type void* (*)(size_t).
#define VELLORA_FFMPEG_MEMBER(library, name) decltype(&::name) name = nullptr;
    VELLORA_FFMPEG_FUNCTIONS(VELLORA_FFMPEG_MEMBER)
#undef VELLORA_FFMPEG_MEMBER
};

// The loaded functions (loading them on first use), or null when the libraries cannot be loaded. No lock once
// they are loaded: an audio thread may call through them.
const Functions* functions();

namespace detail {

// Builds the value a forwarder returns when there is no table, chosen from the return type alone.
// An int or int64_t result becomes the negative AVERROR(ENOSYS), and a pointer becomes null. This
// also holds for functions whose integer is a count or a flag, such as av_audio_fifo_size or
// av_sample_fmt_is_planar: a refused call gives a negative number there, which a plain truth test
// takes as true.
template <class R> R refusal() {
    // The choice has to be made at compile time: with an ordinary if, the bare return and the
    // returns with a value would all have to compile for the same R.
    if constexpr (std::is_void_v<R>)
        return;
    else if constexpr (std::is_integral_v<R> && std::is_signed_v<R>)
        return R(AVERROR(ENOSYS));
    else
        return R{};
}

// Left undefined on purpose of matching: only the specialization below has a body, so a Signature
// that is not a plain function pointer stops the build. C variadic functions, whose type ends in
// an ellipsis, do not match it either and cannot go on the list.
template <auto Member, class Signature> struct Forward;

// Splits the pointer type into its result and parameters. For avcodec_open2, R is int and Args are
// AVCodecContext*, const AVCodec* and AVDictionary**. Member is part of the template's identity,
// so two functions with the same signature still get separate forwarders.
template <auto Member, class R, class... Args> struct Forward<Member, R (*)(Args...)> {
    // Parameters are taken exactly as FFmpeg declares them, by value for structs such as
    // AVRational, and not as forwarding references. That keeps the type of call identical to the
    // original's, so its address fits wherever a pointer to the FFmpeg function is expected.
    static R call(Args... args) {
        // Asked for on every call, so a forwarder keeps no state of its own and works whether or
        // not anything was loaded before it.
        const Functions* loaded = functions();
        // A refused call returns before the arguments are used: out-parameters keep their old
        // values, and a free or close function leaves the object and the caller's pointer as they
        // were.
        if (!loaded)
            return refusal<R>();
        // The parentheses are needed because a call binds tighter than ->*. Returning the call's
        // result directly also compiles when R is void.
        return (loaded->*Member)(args...);
    }
};

} // namespace detail

// Defines a constant function pointer, not a function, and that matters for lookup. Inside
// platform::ffmpeg an unqualified avformat_open_input(...) finds this variable, and finding a
// non-function turns off argument-dependent lookup; a function here would compete with the global
// one, which AVFormatContext brings in. inline lets every source file that includes the header
// share one definition.
#define VELLORA_FFMPEG_FORWARD(library, name)                                                                          \
    inline constexpr auto name = &detail::Forward<&Functions::name, decltype(&::name)>::call;
// Expanded after detail is closed, so the names land directly in platform::ffmpeg. A function left
// off the list has no constant here, so an unqualified call to it still compiles against FFmpeg's
// header and the omission shows up only at link time.
VELLORA_FFMPEG_FUNCTIONS(VELLORA_FFMPEG_FORWARD)
#undef VELLORA_FFMPEG_FORWARD

} // namespace platform::ffmpeg
