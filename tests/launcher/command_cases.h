// Whole command lines, expansion and split together, with the words they
// must give. Run through the two steps directly and through a started
// program, so both observers are held to the same expectations.
#ifndef LAUNCHER_TEST_COMMAND_CASES_H
#define LAUNCHER_TEST_COMMAND_CASES_H

#include <stdlib.h>

#include <string>
#include <vector>

#include "exec.h"

// Variables the cases refer to; LAUNCHER_T_UNSET is never set.
inline void set_case_environment() {
  setenv("LAUNCHER_T_WORD", "val", 1);
  setenv("LAUNCHER_T_BLANKS", "1 2\t3", 1);
  setenv("LAUNCHER_T_NESTED", "${LAUNCHER_T_WORD}", 1);
  unsetenv("LAUNCHER_T_UNSET");
}

struct CommandCase {
  const char *name;
  std::string tail;              // follows a prefix of two plain words
  std::vector<std::string> args; // the words expected after the prefix
};

// prefix: the two words and the blank after them that every case starts
// with; its length decides where the 255-character cut falls.
inline std::vector<CommandCase> command_cases(const std::string &prefix) {
  const size_t room = EXEC_COMMAND_MAX - prefix.size();
  std::string words;
  std::vector<std::string> first_words;
  for (int i = 1; i <= 15; ++i) {
    words += " w" + std::to_string(i);
    if (i <= EXEC_ARGS_MAX - 2) first_words.push_back("w" + std::to_string(i));
  }
  return {
      {"unset variable joins its neighbours", "a${LAUNCHER_T_UNSET}b", {"ab"}},
      {"value expands inside a word", "x${LAUNCHER_T_WORD}y", {"xvaly"}},
      {"value with blanks splits", "<${LAUNCHER_T_BLANKS}>", {"<1", "2", "3>"}},
      {"value is not expanded again", "${LAUNCHER_T_NESTED}", {"${LAUNCHER_T_WORD}"}},
      {"missing closing brace takes the rest", "a ${LAUNCHER_T_WORD", {"a", "val"}},
      {"empty reference adds nothing", "a${}b ${}", {"ab"}},
      {"lone dollar and brace stay", "$ a$b $${LAUNCHER_T_WORD} {x} }",
       {"$", "a$b", "$val", "{x}", "}"}},
      {"lone dollar without any reference", "$ a$b }", {"$", "a$b", "}"}},
      {"plain line cut at 255", std::string(300, 'x'), {std::string(room, 'x')}},
      {"expanded line cut at 255",
       "${LAUNCHER_T_WORD}" + std::string(300, 'y') + " ${LAUNCHER_T_WORD}",
       {"val" + std::string(room - 3, 'y')}},
      {"17 words keep the first 15", words, first_words},
      {"quotes keep blanks and stay in the word",
       "\"a  b\" c\"d \te\"f \"open  end", {"\"a  b\"", "c\"d \te\"f", "\"open  end"}},
      {"tab ends a word, newline does not", "a\tb c\nd\re\v f\n",
       {"a", "b", "c\nd\re\v", "f\n"}},
      {"runs of blanks count once", "  \t a \t\t b \t ", {"a", "b"}},
      {"bytes from 128 are ordinary", "\x80\xff caf\xc3\xa9", {"\x80\xff", "caf\xc3\xa9"}},
  };
}

#endif // LAUNCHER_TEST_COMMAND_CASES_H
