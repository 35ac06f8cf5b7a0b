/* protocol.h - how a front-end library and the decoder process talk.
 *
 * The front-end starts the decoder, found beside itself, as
 *   arclib-decoder MODE FORMAT ARCHIVE DESTINATION MEMORY_MB CPU_SECONDS OPEN_FILES SWITCHES
 * MODE is "extract" or "probe" (DESTINATION "-" then); the limits are decimal, 0 for none;
 * SWITCHES holds 'l' to use Landlock and 's' to use the seccomp filter ("-" for neither).
 * The decoder writes its result to descriptor DECODER_RESULT_FD as the decimal code, one
 * space and the message, and exits with status 0. Anything else (no result, a signal, another
 * exit status) means the decoder did not finish. */
#ifndef ARCHIVERS_DECODER_PROTOCOL_H
#define ARCHIVERS_DECODER_PROTOCOL_H

#define DECODER_PROGRAM "arclib-decoder"
#define DECODER_RESULT_FD 3
#define DECODER_ARGUMENT_COUNT 9
#define DECODER_MESSAGE_SIZE 1024

#endif
