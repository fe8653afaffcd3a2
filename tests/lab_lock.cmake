# Read by ctest after the discovered tests: the suites that bring the FRR lab up share its fixed
# namespace names, so ctest never runs two of them at once.
set_tests_properties(FrrLabTest.RoutersAndHostsAnswerThroughTheirTestbed FrrLabLearn.NeighboursAndRoutesOfTheLab
                     FrrLabLearn.LearnCommandOnBothRouters
                     FrrLabConfig.OspfCostAndBgpShutdownAppliedThenUndone FrrLabConfig.HostAddressAddedThenRemoved
                     FrrLabConfig.EveryFormTheFrrClassesWriteIsAcceptedAndUndone
                     FrrLabProfile.ShutInterfaceShowsOnTheRoutersItTouches
                     FrrLabTablescan.CheckersAndTablesOnARealRouter HarnessJob.FrrLabInterfaceShutAndBroughtBack
                     HarnessRun.FrrLabInterfaceShutAndBroughtBack
                     PROPERTIES RESOURCE_LOCK frr_lab)
