# Test-run result elements: steps, common subsections, sections, the
# testcase and subtest base, subtests, testcases, test groups and the
# testscript abort.
ledgra_module(caseact SOURCES caseact.cpp LOADS infra ledgranode paramguard result ledgra_reportinfo)
ledgra_module(sharedstage SOURCES sharedstage.cpp LOADS caseact infra ledgranode paramguard result ledgra_reportinfo)
ledgra_module(casephase SOURCES casephase.cpp
  LOADS caseact handlers infra ledgranode paramguard result sharedstage ledgra_reportinfo)
ledgra_module(verdictcore SOURCES verdictcore.cpp
  LOADS casephase decorators ledgranode paramguard result ledgra_reportinfo)
ledgra_module(partverdict SOURCES partverdict.cpp LOADS ledgranode result verdictcore)
ledgra_module(caseverdict SOURCES caseverdict.cpp LOADS decorators paramguard partverdict verdictcore)
ledgra_module(casecluster SOURCES casecluster.cpp LOADS infra ledgranode summary ledgra_reportinfo)
ledgra_module(planhalt SOURCES planhalt.cpp LOADS ledgranode)
