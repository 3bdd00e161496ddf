# Runs the SQL scripts of the shipped databases on a scratch instance and writes their backups.
# cmake -DDBINSTANCE=<tool> -DSCRIPTS=<data folder> -DWORK=<scratch folder> -DOUT=<program folder>
#       -P make_backups.cmake
foreach(var DBINSTANCE SCRIPTS WORK OUT)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "make_backups.cmake: ${var} is not set")
    endif()
endforeach()

set(instance Scratch)
set(server "(local)\\${instance}")
set(password "scratch-Build-1")

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/instances ${WORK}/files)
set(ENV{DBINSTANCE_ROOT} ${WORK}/instances)

set(failure "")

# Runs `dbinstance query` with the given arguments; remembers the first failure.
function(run_query)
    if(failure)
        return()
    endif()
    execute_process(
        COMMAND ${DBINSTANCE} query -S ${server} -U sa -P ${password} ${ARGN}
        RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
        string(JOIN " " arguments ${ARGN})
        set(failure "dbinstance query ${arguments} failed (exit code ${rc}):\n${err}" PARENT_SCOPE)
    endif()
endfunction()

# CREATE DATABASE [name] with the given logical file names, its files in the scratch folder.
function(create_database name data_name log_name)
    run_query(-Q "CREATE DATABASE [${name}] ON PRIMARY (NAME = N'${data_name}', FILENAME = N'${WORK}/files/${name}.mdf') LOG ON (NAME = N'${log_name}', FILENAME = N'${WORK}/files/${name}.ldf')")
    set(failure "${failure}" PARENT_SCOPE)
endfunction()

function(backup name file)
    run_query(-Q "BACKUP DATABASE [${name}] TO DISK = N'${OUT}/${file}' WITH INIT")
    set(failure "${failure}" PARENT_SCOPE)
endfunction()

execute_process(
    COMMAND ${DBINSTANCE} create ${instance} --sa-password ${password}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "dbinstance create failed (${rc}):\n${out}\n${err}")
endif()

create_database(AdmVirel AdmVirel_dat AdmVirel_log)
create_database(prototip Societate_Dat Societate_Log)
create_database(Test_2003 societate_dat societate_log)

run_query(-d AdmVirel -i ${SCRIPTS}/admvirel.sql)
run_query(-d prototip -i ${SCRIPTS}/prototip.sql)
run_query(-d Test_2003 -i ${SCRIPTS}/prototip.sql)
run_query(-d Test_2003 -i ${SCRIPTS}/demo.sql)

file(MAKE_DIRECTORY ${OUT})
backup(AdmVirel AdmVirel)
backup(prototip prototip)
backup(Test_2003 Demo)

execute_process(COMMAND ${DBINSTANCE} drop ${instance} RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
file(REMOVE_RECURSE ${WORK})

if(failure)
    file(REMOVE ${OUT}/AdmVirel ${OUT}/Demo ${OUT}/prototip)
    message(FATAL_ERROR "${failure}")
endif()
