# The folders include each other one way only, as scripts/check_include_cycles.py reads
# them: the engine's alone, then the program's with them. The check is itself tried on
# small trees of its own (its self-test) and on a root that is no folder. Each pass
# pattern is printed only on the exit code its case wants.

block()
  set(check ${PROJECT_SOURCE_DIR}/scripts/check_include_cycles.py)
  set(name crdt.FolderLine)
  add_test(NAME ${name}.EngineFoldersIncludeEachOtherOneWayOnly COMMAND python3 ${check} crdt)
  set_tests_properties(${name}.EngineFoldersIncludeEachOtherOneWayOnly PROPERTIES TIMEOUT 300
                       PASS_REGULAR_EXPRESSION "no include cycle between the 4 folders of crdt\n")
  add_test(NAME ${name}.ProgramAndEngineFoldersIncludeEachOtherOneWayOnly COMMAND python3 ${check} src crdt)
  set_tests_properties(${name}.ProgramAndEngineFoldersIncludeEachOtherOneWayOnly PROPERTIES TIMEOUT 300
                       PASS_REGULAR_EXPRESSION "no include cycle between the [0-9]+ folders of src, crdt\n")
  add_test(NAME ${name}.CheckReportsEveryCycleWithTheIncludesThatMakeIt COMMAND python3 ${check} --self-test)
  set_tests_properties(${name}.CheckReportsEveryCycleWithTheIncludesThatMakeIt PROPERTIES TIMEOUT 300)
  add_test(NAME ${name}.CheckRefusesARootThatIsNoFolder COMMAND python3 ${check} no-such-folder)
  set_tests_properties(${name}.CheckRefusesARootThatIsNoFolder PROPERTIES TIMEOUT 300
                       PASS_REGULAR_EXPRESSION "not a folder under [^\n]*/no-such-folder\n")
endblock()
