/*
 * Fixes the state, the log output and the exact JSON text of command responses, and the reply that
 * carries one under its request ID. A default response is a success; one built from a text is an
 * invalid command and logs that text during construction. ToJson writes the fields as they stand
 * when it is called, so the handler time can be filled in later.
 */
#include "corvane/data/command_response.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/log_capture.h"

namespace corvane::data {
namespace {

using test::LogCapture;

TEST(CommandResponse, DefaultIsSuccessWithoutHandlerTime) {
  const CommandResponse response;
  EXPECT_EQ(response.type, CommandResponse::SUCCESS);
  EXPECT_EQ(response.error, "");
  EXPECT_EQ(response.executionTime, -1);
  EXPECT_EQ(response.ToJson(), R"({"type":"SUCCESS","error":"","execution_time":-1})");
}

TEST(CommandResponse, ARefusalIsAnInvalidCommandAndLogged) {
  LogCapture capture;
  CommandResponse response("No valid 'data' parameter to read from!");
  EXPECT_EQ(response.type, CommandResponse::INVALID_COMMAND);
  // A refusal starts at 0, unlike the -1 of a default response, which stands for no handler time.
  EXPECT_EQ(response.executionTime, 0);
  EXPECT_EQ(capture.Texts(google::GLOG_ERROR, "Data"),
            std::vector<std::string>{
                "Command response error (code 1): No valid 'data' parameter to read from!"});
  response.executionTime = 3;
  EXPECT_EQ(response.ToJson(),
            R"({"type":"INVALID_COMMAND","error":"No valid 'data' parameter to read from!",)"
            R"("execution_time":3})");
}

TEST(CommandResponse, TypeNames) {
  EXPECT_EQ(CommandResponse::TypeName(0), "SUCCESS");
  EXPECT_EQ(CommandResponse::TypeName(1), "INVALID_COMMAND");
  EXPECT_EQ(CommandResponse::TypeName(2), "COMMAND_NOT_FOUND");
  EXPECT_EQ(CommandResponse::TypeName(3), "ENDPOINT_NOT_FOUND");
  LogCapture capture;
  CommandResponse odd;
  // No name belongs to 7, so the JSON gets an empty type and an error is logged. The direct call
  // with -1 logs the second one.
  odd.type = static_cast<CommandResponse::Type>(7);
  EXPECT_EQ(odd.ToJson(), R"({"type":"","error":"","execution_time":-1})");
  EXPECT_EQ(CommandResponse::TypeName(-1), "");
  EXPECT_EQ(capture.Texts(google::GLOG_ERROR, "Data"),
            (std::vector<std::string>{"Unrecognized command response type",
                                      "Unrecognized command response type"}));
}

TEST(CommandResponse, ErrorTextsAreEscapedInJson) {
  LogCapture capture;
  CommandResponse response("a \"quoted\"\nline");
  // In this raw string \n is a backslash and an n: the line feed must not appear as such inside
  // the JSON text.
  EXPECT_EQ(response.ToJson(),
            R"({"type":"INVALID_COMMAND","error":"a \"quoted\"\nline","execution_time":0})");
}

TEST(RequestReply, PrefixesTheResponse) {
  CommandResponse response;
  response.executionTime = 0;
  EXPECT_EQ(MakeRequestReply(7, response),
            "ResponseToRequestID:7\n{\"type\":\"SUCCESS\",\"error\":\"\",\"execution_time\":0}");
  // The largest 32-bit unsigned ID must not turn into -1. The prefix takes 20 characters, the
  // digits 10 and the line feed 1, hence 31.
  EXPECT_EQ(MakeRequestReply(4294967295u, response).substr(0, 31),
            "ResponseToRequestID:4294967295\n");
}

}  // namespace
}  // namespace corvane::data
