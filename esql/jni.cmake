# The JDK the JNI logon functions build against and their Java tests and
# demo run on: javac and java (FindJava), and the jni.h of that same JDK
# (FindJNI, headers only: the JVM is the caller's and is never linked).
# Without JAVA_HOME the JDK is the one whose javac is on PATH, so the
# headers, the compiler and the runtime agree.
find_package(Java 11 REQUIRED COMPONENTS Development Runtime)
if(NOT JAVA_HOME AND NOT DEFINED ENV{JAVA_HOME})
  get_filename_component(zrv_javac "${Java_JAVAC_EXECUTABLE}" REALPATH)
  get_filename_component(JAVA_HOME "${zrv_javac}/../.." ABSOLUTE)
endif()
find_package(JNI REQUIRED OPTIONAL_COMPONENTS JVM)
