-- Kestrol demonstration data: a small provider with a catalogue, a dozen
-- subscribers and their payers, contracts in several states, terminals (one
-- simulated) and hunt groups. Plain SQL that both PostgreSQL and MySQL take;
-- load it after the schema of the server (sql/<server>/schema.sql).
-- Contract numbers below 1000 are kept for such rows made by hand; the
-- system draws its own from 1000 on.

-- ---------------------------------------------------------------- hunt groups and terminals

INSERT INTO huntgroup (huntgrp,huntlines,slack) VALUES ('Modems',96,4);
INSERT INTO huntgroup (huntgrp,huntlines,slack) VALUES ('Dsl',500,0);

-- 127.0.0.4 is simulated: an automatic traffic generator named by its own
-- address, drawing its users from the seed file demo/demo-users (seed 4242,
-- addresses 10.20.x.x) and sending its Accounting-Requests with the key
-- demo-key.
INSERT INTO terminal (termname,termtype,monitoring,port,mxlines,missing,probecode,snmpcode,hunt)
  VALUES ('127.0.0.4','automatic',1,0,48,180,'demo-users,4242,10.20','demo-key','Modems');
-- A terminal whose sessions come from its RADIUS accounting files only,
-- disconnects simulated.
INSERT INTO terminal (termname,termtype,monitoring,port,mxlines,missing,probecode,snmpcode,hunt)
  VALUES ('lab-manual','manual',3,0,8,300,'','','Default');
-- A RADIUS terminal fed by scripted accounting requests: its name is its
-- address, where its Disconnect-Request listener answers; snmpcode holds
-- the shared key of those requests. Not monitored until scripts/demo, which
-- runs its RADIUS server and its sessions, turns its monitoring on.
INSERT INTO terminal (termname,termtype,monitoring,port,mxlines,missing,probecode,snmpcode,hunt)
  VALUES ('127.0.0.21','Nortel_Shasta',0,0,8,120,'','demo-radius-key','Modems');
-- A real access server, configured but not monitored yet.
INSERT INTO terminal (termname,termtype,monitoring,port,mxlines,missing,probecode,snmpcode,hunt)
  VALUES ('pop1-cisco','Cisco_3620_IOS12.0',0,23,96,300,'','public','Dsl');

-- ---------------------------------------------------------------- counters and time frames

-- cptper: refill period letter (M month, D day, O never), then options
-- (B billable, P remainder carried over, V VOIP, C remainder to stock).
INSERT INTO counters (cptname,cptper,allowed,maxsession,maxbytes,bytesin,bytesout,band_coef,hunt,bytestot)
  VALUES ('Hours50','MB',180000,14400,0,0,0,NULL,'',0);
INSERT INTO counters (cptname,cptper,allowed,maxsession,maxbytes,bytesin,bytesout,band_coef,hunt,bytestot)
  VALUES ('Hours100','MBC',360000,28800,0,0,0,NULL,'',0);
INSERT INTO counters (cptname,cptper,allowed,maxsession,maxbytes,bytesin,bytesout,band_coef,hunt,bytestot)
  VALUES ('Unlimited','M',2678400,86400,0,0,0,1.0,'',20000);
INSERT INTO counters (cptname,cptper,allowed,maxsession,maxbytes,bytesin,bytesout,band_coef,hunt,bytestot)
  VALUES ('Prepaid10','OP',36000,7200,0,0,0,NULL,'',0);
INSERT INTO counters (cptname,cptper,allowed,maxsession,maxbytes,bytesin,bytesout,band_coef,hunt,bytestot)
  VALUES ('NightFree','D',3600,21600,0,0,0,NULL,'Modems',0);
INSERT INTO counters (cptname,cptper,allowed,maxsession,maxbytes,bytesin,bytesout,band_coef,hunt,bytestot)
  VALUES ('Voice','MVB',6000,3600,0,0,0,NULL,'',0);
INSERT INTO counters (cptname,cptper,allowed,maxsession,maxbytes,bytesin,bytesout,band_coef,hunt,bytestot)
  VALUES ('DslVolume','MB',2678400,0,0,2000,500,0.5,'Dsl',0);

-- Off-peak hours count half, evenings 0.8; the night counter is free before 6.
INSERT INTO timeframes (cptname,timestart,timeend,coef) VALUES ('Hours50','00:00:00','07:59:00',0.5);
INSERT INTO timeframes (cptname,timestart,timeend,coef) VALUES ('Hours50','08:00:00','17:59:00',1.0);
INSERT INTO timeframes (cptname,timestart,timeend,coef) VALUES ('Hours50','18:00:00','23:59:00',0.8);
INSERT INTO timeframes (cptname,timestart,timeend,coef) VALUES ('Hours100','00:00:00','23:59:00',1.0);
INSERT INTO timeframes (cptname,timestart,timeend,coef) VALUES ('Unlimited','00:00:00','23:59:00',1.0);
INSERT INTO timeframes (cptname,timestart,timeend,coef) VALUES ('Prepaid10','00:00:00','23:59:00',1.0);
INSERT INTO timeframes (cptname,timestart,timeend,coef) VALUES ('NightFree','00:00:00','05:59:00',0.0);
INSERT INTO timeframes (cptname,timestart,timeend,coef) VALUES ('NightFree','06:00:00','23:59:00',1.0);
INSERT INTO timeframes (cptname,timestart,timeend,coef) VALUES ('Voice','00:00:00','23:59:00',1.0);
INSERT INTO timeframes (cptname,timestart,timeend,coef) VALUES ('DslVolume','00:00:00','23:59:00',1.0);

-- ---------------------------------------------------------------- products, prices, taxes, packages

INSERT INTO products (prodname,definition,prodtype,minfee,prodper,cpnts1,cpnts2)
  VALUES ('Net50','50 hours a month','D',0,3,'Hours50',NULL);
INSERT INTO products (prodname,definition,prodtype,minfee,prodper,cpnts1,cpnts2)
  VALUES ('Net100','100 hours a month, remainder kept','D',0,3,'Hours100',NULL);
INSERT INTO products (prodname,definition,prodtype,minfee,prodper,cpnts1,cpnts2)
  VALUES ('Unlimited','Unlimited time, 20 GB fair use','D',0,1,'Unlimited',NULL);
INSERT INTO products (prodname,definition,prodtype,minfee,prodper,cpnts1,cpnts2)
  VALUES ('Prepaid10','10 prepaid hours','D',0,12,'Prepaid10',NULL);
INSERT INTO products (prodname,definition,prodtype,minfee,prodper,cpnts1,cpnts2)
  VALUES ('NightOwl','Free nights, 50 hours by day','D',0,3,'NightFree','Hours50');
INSERT INTO products (prodname,definition,prodtype,minfee,prodper,cpnts1,cpnts2)
  VALUES ('Net100Voice','100 hours and 100 minutes of calls','D',0,3,'Hours100','Voice');
INSERT INTO products (prodname,definition,prodtype,minfee,prodper,cpnts1,cpnts2)
  VALUES ('DslHome','DSL, 2 GB in and 500 MB out','D',0,1,'DslVolume',NULL);
INSERT INTO products (prodname,definition,prodtype,minfee,prodper,cpnts1,cpnts2)
  VALUES ('Web10','Personal pages, 10 MB a month','W',0,1,NULL,NULL);
INSERT INTO products (prodname,definition,prodtype,minfee,prodper,cpnts1,cpnts2)
  VALUES ('StaticIP','Fixed IP address','P',0,1,NULL,NULL);

-- params: the first letter is the price unit (M month, F fixed, H hour,
-- m minute); unit: the byte unit (M megabytes, N bytes not charged).
INSERT INTO prices (prodname,params,cost,taxeprod,taxe1,taxe2,taxe3,descE,descF,prtype,unit,costbytein,costbyteout)
  VALUES ('Net50','Monthly',19.95,'N',0.05,0.09975,0,'50 hours a month','50 heures par mois','D',NULL,0,0);
INSERT INTO prices (prodname,params,cost,taxeprod,taxe1,taxe2,taxe3,descE,descF,prtype,unit,costbytein,costbyteout)
  VALUES ('Net100','Monthly',29.95,'N',0.05,0.09975,0,'100 hours a month','100 heures par mois','D',NULL,0,0);
INSERT INTO prices (prodname,params,cost,taxeprod,taxe1,taxe2,taxe3,descE,descF,prtype,unit,costbytein,costbyteout)
  VALUES ('Unlimited','Monthly',39.95,'N',0.05,0.09975,0,'Unlimited time','Temps illimite','D',NULL,0,0);
INSERT INTO prices (prodname,params,cost,taxeprod,taxe1,taxe2,taxe3,descE,descF,prtype,unit,costbytein,costbyteout)
  VALUES ('Prepaid10','Fixed',25.00,'N',0.05,0.09975,0,'10 prepaid hours','10 heures prepayees','D',NULL,0,0);
INSERT INTO prices (prodname,params,cost,taxeprod,taxe1,taxe2,taxe3,descE,descF,prtype,unit,costbytein,costbyteout)
  VALUES ('NightOwl','Monthly',24.95,'N',0.05,0.09975,0,'Free nights','Nuits gratuites','D',NULL,0,0);
INSERT INTO prices (prodname,params,cost,taxeprod,taxe1,taxe2,taxe3,descE,descF,prtype,unit,costbytein,costbyteout)
  VALUES ('Net100Voice','Monthly',34.95,'N',0.05,0.09975,0,'100 hours and calls','100 heures et appels','D',NULL,0,0);
INSERT INTO prices (prodname,params,cost,taxeprod,taxe1,taxe2,taxe3,descE,descF,prtype,unit,costbytein,costbyteout)
  VALUES ('DslHome','Monthly',44.95,'N',0.05,0.09975,0,'DSL at home','DSL a la maison','D','M',0.01,0.02);
INSERT INTO prices (prodname,params,cost,taxeprod,taxe1,taxe2,taxe3,descE,descF,prtype,unit,costbytein,costbyteout)
  VALUES ('Web10','Monthly',4.95,'N',0.05,0.09975,0,'Personal pages','Pages personnelles','W','M',0,0.05);
INSERT INTO prices (prodname,params,cost,taxeprod,taxe1,taxe2,taxe3,descE,descF,prtype,unit,costbytein,costbyteout)
  VALUES ('StaticIP','Monthly',5.00,'Y',0.05,0,0,'Fixed IP address','Adresse IP fixe','P',NULL,0,0);
INSERT INTO prices (prodname,params,cost,taxeprod,taxe1,taxe2,taxe3,descE,descF,prtype,unit,costbytein,costbyteout)
  VALUES ('Hours50','Hour',1.50,'N',0.05,0.09975,0,'Extra hour','Heure additionnelle','D','N',0,0);
INSERT INTO prices (prodname,params,cost,taxeprod,taxe1,taxe2,taxe3,descE,descF,prtype,unit,costbytein,costbyteout)
  VALUES ('Hours100','Hour',1.25,'N',0.05,0.09975,0,'Extra hour','Heure additionnelle','D','N',0,0);
INSERT INTO prices (prodname,params,cost,taxeprod,taxe1,taxe2,taxe3,descE,descF,prtype,unit,costbytein,costbyteout)
  VALUES ('Voice','minute',0.10,'N',0.05,0.09975,0,'Calls','Appels','V',NULL,0,0);
INSERT INTO prices (prodname,params,cost,taxeprod,taxe1,taxe2,taxe3,descE,descF,prtype,unit,costbytein,costbyteout)
  VALUES ('DslVolume','Monthly',0,'N',0.05,0.09975,0,'Extra volume','Volume additionnel','D','M',0.01,0.02);

INSERT INTO taxes (province,taxe1,taxe2,taxe3) VALUES ('QC',0.05,0.09975,0);
INSERT INTO taxes (province,taxe1,taxe2,taxe3) VALUES ('ON',0.13,0,0);
INSERT INTO taxes (province,taxe1,taxe2,taxe3) VALUES ('AB',0.05,0,0);

-- The package of a product names its dial item (D) and its web item (W).
INSERT INTO packages (packname,prodname,ptype) VALUES ('Net50','Net50','D1');
INSERT INTO packages (packname,prodname,ptype) VALUES ('Net50','Web10','W1');
INSERT INTO packages (packname,prodname,ptype) VALUES ('Net100','Net100','D1');
INSERT INTO packages (packname,prodname,ptype) VALUES ('Net100','Web10','W1');

-- Unlimited is sold with three discounted first months.
INSERT INTO promotion (promotion,ordre,product,prix,datefin) VALUES ('Unlimited',1,'Unlimited',19.95,'2027-12-31');
INSERT INTO promotion (promotion,ordre,product,prix,datefin) VALUES ('Unlimited',2,'Unlimited',24.95,'2027-12-31');
INSERT INTO promotion (promotion,ordre,product,prix,datefin) VALUES ('Unlimited',3,'Unlimited',29.95,'2027-12-31');

-- The northern reseller gives 10 % on dial products.
INSERT INTO disc_comm (type,NAME,prodtype,pourcent) VALUES ('0','north-shop','D',10);

-- ---------------------------------------------------------------- subscribers

-- userid, billedto (the payer), contact, language, simultaneous sessions.
INSERT INTO userreg (userid,billedto,email,langusr,maxuser,accdeny,username,subscribe,datestart,dateupdate,clearpass)
  VALUES ('alice','alice','alice@example.net','English',1,0,'Alice Martin','2025-03-02 10:15:00','2025-03-02 10:15:00','2026-11-20 09:00:00','alice-pw');
INSERT INTO userreg (userid,billedto,email,langusr,maxuser,accdeny,username,subscribe,datestart,dateupdate,clearpass)
  VALUES ('bob','bob','bob@example.net','English',2,0,'Bob Tremblay','2024-09-12 14:00:00','2024-09-12 14:00:00','2026-10-01 08:30:00','bob-pw');
INSERT INTO userreg (userid,billedto,email,langusr,maxuser,accdeny,username,subscribe,datestart,dateupdate,clearpass)
  VALUES ('carol','carol','carol@example.org','French',1,0,'Carole Gagnon','2026-06-01 12:00:00','2026-06-01 12:00:00','2026-06-01 12:00:00','carol-pw');
INSERT INTO userreg (userid,billedto,email,langusr,maxuser,accdeny,username,subscribe,datestart,dateupdate,clearpass)
  VALUES ('dave','dave','dave@example.net','English',1,0,'Dave Roy','2023-01-15 09:00:00','2023-01-15 09:00:00','2026-07-01 10:00:00','dave-pw');
INSERT INTO userreg (userid,billedto,email,langusr,maxuser,accdeny,username,subscribe,datestart,dateupdate,clearpass)
  VALUES ('erin','erin','erin@example.com','English',1,0,'Erin Lavoie','2026-02-01 16:45:00','2026-02-01 16:45:00','2026-09-30 17:00:00','erin-pw');
INSERT INTO userreg (userid,billedto,email,langusr,maxuser,accdeny,username,subscribe,datestart,dateupdate,clearpass)
  VALUES ('frank','frank','frank@example.com','English',1,0,'Frank Cote','2026-11-01 11:00:00','2026-11-01 11:00:00','2026-11-01 11:00:00','frank-pw');
INSERT INTO userreg (userid,billedto,email,langusr,maxuser,accdeny,username,subscribe,datestart,dateupdate,clearpass)
  VALUES ('grace','grace','grace@example.org','French',1,0,'Grace Pelletier','2025-05-20 20:00:00','2025-05-20 20:00:00','2026-08-01 08:00:00','grace-pw');
INSERT INTO userreg (userid,billedto,email,langusr,maxuser,accdeny,username,subscribe,datestart,dateupdate,clearpass)
  VALUES ('heidi','heidi','heidi@example.net','English',2,0,'Heidi Bouchard','2025-12-01 10:00:00','2025-12-01 10:00:00','2026-12-01 10:00:00','heidi-pw');
-- A company paying for two of its employees.
INSERT INTO userreg (userid,billedto,email,langusr,maxuser,accdeny,username,subscribe,datestart,dateupdate,clearpass)
  VALUES ('acme','acme','billing@acme.example','English',0,0,'ACME Inc.','2024-04-01 09:00:00','2024-04-01 09:00:00','2026-04-01 09:00:00',NULL);
INSERT INTO userreg (userid,billedto,email,langusr,maxuser,accdeny,username,subscribe,datestart,dateupdate,clearpass)
  VALUES ('judy','acme','judy@acme.example','English',1,0,'Judy (ACME)','2024-04-01 09:00:00','2024-04-01 09:00:00','2026-04-01 09:00:00','judy-pw');
INSERT INTO userreg (userid,billedto,email,langusr,maxuser,accdeny,username,subscribe,datestart,dateupdate,clearpass)
  VALUES ('oscar','acme','oscar@acme.example','French',1,0,'Oscar (ACME)','2025-01-10 09:00:00','2025-01-10 09:00:00','2026-04-01 09:00:00','oscar-pw');
-- A family member billed to Alice, a subscriber denied access, one without payer.
INSERT INTO userreg (userid,billedto,email,langusr,maxuser,accdeny,username,subscribe,datestart,dateupdate,clearpass)
  VALUES ('alice.jr','alice','','English',1,0,'Alice Martin Jr','2026-01-10 18:00:00','2026-01-10 18:00:00','2026-01-10 18:00:00','junior-pw');
INSERT INTO userreg (userid,billedto,email,langusr,maxuser,accdeny,username,subscribe,datestart,dateupdate,clearpass)
  VALUES ('mallory','mallory','mallory@example.com','English',1,1,'Mallory Fortin','2026-03-03 03:03:00','2026-03-03 03:03:00','2026-10-10 10:10:00','mallory-pw');
INSERT INTO userreg (userid,billedto,email,langusr,maxuser,accdeny,username,subscribe,datestart,dateupdate,clearpass)
  VALUES ('ivan','','ivan@example.org','English',1,0,'Ivan Girard','2026-12-01 12:00:00','2026-12-01 12:00:00','2026-12-01 12:00:00','ivan-pw');

-- Payers: invoicing channels (E-mail, P-mail, printer), renewal settings and
-- the current, next and renewal contracts.
INSERT INTO userbill (userid,invby,repprod,revend,repact,repaut,maxsimul,repper,repgrace,repadv,repdisc,linkto,usertaxe,provtaxe,curinvseq,nexinvseq,repinvseq)
  VALUES ('alice','Y  ','Net50','','Date','yes',2,'3',2,2,0,'',0,'QC',11,0,0);
INSERT INTO userbill (userid,invby,repprod,revend,repact,repaut,maxsimul,repper,repgrace,repadv,repdisc,linkto,usertaxe,provtaxe,curinvseq,nexinvseq,repinvseq)
  VALUES ('bob','YY ','Unlimited','north-shop','Date','yes',2,'1',1,1,0,'',0,'QC',21,22,0);
INSERT INTO userbill (userid,invby,repprod,revend,repact,repaut,maxsimul,repper,repgrace,repadv,repdisc,linkto,usertaxe,provtaxe,curinvseq,nexinvseq,repinvseq)
  VALUES ('carol',' Y ',NULL,'','Previous_End','no',1,'12',0,0,0,'',0,'QC',31,0,0);
INSERT INTO userbill (userid,invby,repprod,revend,repact,repaut,maxsimul,repper,repgrace,repadv,repdisc,linkto,usertaxe,provtaxe,curinvseq,nexinvseq,repinvseq)
  VALUES ('dave','Y  ','Net100','','Date','yes',1,'3',2,2,5,'',0,'ON',42,0,0);
INSERT INTO userbill (userid,invby,repprod,revend,repact,repaut,maxsimul,repper,repgrace,repadv,repdisc,linkto,usertaxe,provtaxe,curinvseq,nexinvseq,repinvseq)
  VALUES ('erin','Y  ','Net50','','Date','no',1,'3',2,2,0,'',0,'AB',0,0,0);
INSERT INTO userbill (userid,invby,repprod,revend,repact,repaut,maxsimul,repper,repgrace,repadv,repdisc,linkto,usertaxe,provtaxe,curinvseq,nexinvseq,repinvseq)
  VALUES ('frank','  Y','Net50','','Date','yes',1,'3',1,2,0,'',0,'QC',61,0,0);
INSERT INTO userbill (userid,invby,repprod,revend,repact,repaut,maxsimul,repper,repgrace,repadv,repdisc,linkto,usertaxe,provtaxe,curinvseq,nexinvseq,repinvseq)
  VALUES ('grace','Y  ','NightOwl','','CDM','yes',1,'3',2,2,0,'',0,'QC',71,72,0);
INSERT INTO userbill (userid,invby,repprod,revend,repact,repaut,maxsimul,repper,repgrace,repadv,repdisc,linkto,usertaxe,provtaxe,curinvseq,nexinvseq,repinvseq)
  VALUES ('heidi','Y  ','Net100Voice','','Date','yes',2,'1',1,1,0,'',1,'',81,0,82);
INSERT INTO userbill (userid,invby,repprod,revend,repact,repaut,repdend,maxsimul,repper,repgrace,repadv,repdisc,linkto,usertaxe,provtaxe,curinvseq,nexinvseq,repinvseq)
  VALUES ('acme','YYY','Net100','north-shop','Date','yes','2027-12-31',5,'12',4,4,0,'',0,'ON',91,0,0);
INSERT INTO userbill (userid,invby,repprod,revend,repact,repaut,maxsimul,repper,repgrace,repadv,repdisc,linkto,usertaxe,provtaxe,curinvseq,nexinvseq,repinvseq)
  VALUES ('mallory','Y  ','Net50','','Date','no',1,'3',0,2,0,'',0,'QC',101,0,0);

-- ---------------------------------------------------------------- contracts

-- status: C current, N next, R renewal, P passed; okpaid/canceled Y or N.
INSERT INTO contract (numcnt,datestart,datestop,product,okpaid,billedto,act,grace,canceled,paid,invoicenum,created,revend,status,toinvoice,cdren)
  VALUES (10,'2026-04-01','2026-06-30','Net50','Y','alice','Date',2,'N','2026-04-03','INV-00010','2026-03-18 00:00:00','','P','Y',NULL);
INSERT INTO contract (numcnt,datestart,datestop,product,okpaid,billedto,act,grace,canceled,paid,invoicenum,created,revend,status,toinvoice,cdren)
  VALUES (11,'2026-07-01','2027-06-30','Net50','Y','alice','Date',2,'N','2026-07-02','INV-00011','2026-06-16 00:00:00','','C','Y',NULL);
INSERT INTO contract (numcnt,datestart,datestop,product,okpaid,billedto,act,grace,canceled,paid,invoicenum,created,revend,status,toinvoice,cdren)
  VALUES (21,'2026-10-01','2027-09-30','Unlimited','Y','bob','Previous_End',1,'N','2026-10-01','INV-00021','2026-09-20 00:00:00','north-shop','C','Y',NULL);
INSERT INTO contract (numcnt,datestart,datestop,product,okpaid,billedto,act,grace,canceled,paid,invoicenum,created,revend,status,toinvoice,cdren)
  VALUES (22,'2027-10-01','2027-10-31','Unlimited','N','bob','Date',1,'N',NULL,'INV-00022','2026-12-01 00:00:00','north-shop','N','Y',NULL);
INSERT INTO contract (numcnt,datestart,datestop,product,okpaid,billedto,act,grace,canceled,paid,invoicenum,created,revend,status,toinvoice,cdren)
  VALUES (31,'2026-06-01','2027-05-31','Prepaid10','Y','carol','Previous_End',0,'N','2026-06-01','INV-00031','2026-06-01 12:00:00','','C','Y',NULL);
INSERT INTO contract (numcnt,datestart,datestop,product,okpaid,billedto,act,grace,canceled,paid,invoicenum,created,revend,status,toinvoice,cdren)
  VALUES (41,'2025-07-01','2026-06-30','Net100','Y','dave','Date',2,'N','2025-07-05','INV-00041','2025-06-16 00:00:00','','P','Y',NULL);
INSERT INTO contract (numcnt,datestart,datestop,product,okpaid,billedto,act,grace,canceled,paid,invoicenum,created,revend,status,toinvoice,cdren)
  VALUES (42,'2026-07-01','2027-06-30','Net100','Y','dave','Date',2,'N','2026-07-04','INV-00042','2026-06-16 00:00:00','','C','Y',NULL);
INSERT INTO contract (numcnt,datestart,datestop,product,okpaid,billedto,act,grace,canceled,paid,invoicenum,created,revend,status,toinvoice,cdren)
  VALUES (51,'2026-10-01','2027-09-30','Net50','N','erin','Date',2,'Y',NULL,'INV-00051','2026-09-30 17:00:00','','N','Y',NULL);
-- Frank has not paid and his two weeks of grace are over.
INSERT INTO contract (numcnt,datestart,datestop,product,okpaid,billedto,act,grace,canceled,paid,invoicenum,created,revend,status,toinvoice,cdren)
  VALUES (61,'2026-11-01','2027-10-31','Net50','N','frank','Date',1,'N',NULL,'INV-00061','2026-11-01 11:00:00','','C','Y',NULL);
INSERT INTO contract (numcnt,datestart,datestop,product,okpaid,billedto,act,grace,canceled,paid,invoicenum,created,revend,status,toinvoice,cdren)
  VALUES (71,'2026-08-01','2027-01-31','NightOwl','Y','grace','Date',2,'N','2026-08-01','INV-00071','2026-07-20 00:00:00','','C','Y',NULL);
-- Dated from its activation, for three months.
INSERT INTO contract (numcnt,datestart,datestop,product,okpaid,billedto,act,grace,canceled,paid,invoicenum,created,revend,status,toinvoice,cdren)
  VALUES (72,'2026-12-01','2027-12-31','NightOwl','Y','grace','CDM',2,'N','2026-12-01','INV-00072','2026-12-01 08:00:00','','N','Y',3);
INSERT INTO contract (numcnt,datestart,datestop,product,okpaid,billedto,act,grace,canceled,paid,invoicenum,created,revend,status,toinvoice,cdren)
  VALUES (81,'2026-12-01','2026-12-31','Net100Voice','Y','heidi','Date',1,'N','2026-12-01','INV-00081','2026-11-16 00:00:00','','C','Y',NULL);
INSERT INTO contract (numcnt,datestart,datestop,product,okpaid,billedto,act,grace,canceled,paid,invoicenum,created,revend,status,toinvoice,cdren)
  VALUES (82,'2027-01-01','2027-01-31','Net100Voice','N','heidi','Date',1,'N',NULL,'INV-00082','2026-12-17 00:00:00','','R','Y',NULL);
INSERT INTO contract (numcnt,datestart,datestop,product,okpaid,billedto,act,grace,canceled,paid,invoicenum,created,revend,status,toinvoice,cdren)
  VALUES (91,'2026-04-01','2027-03-31','Net100','Y','acme','Date',4,'N','2026-04-10','INV-00091','2026-03-04 00:00:00','north-shop','C','Y',NULL);
INSERT INTO contract (numcnt,datestart,datestop,product,okpaid,billedto,act,grace,canceled,paid,invoicenum,created,revend,status,toinvoice,cdren)
  VALUES (101,'2026-03-03','2027-03-02','Net50','Y','mallory','Date',0,'N','2026-03-03','INV-00101','2026-03-03 03:03:00','','C','Y',NULL);

-- Invoice lines of the contracts written so far.
INSERT INTO invoiced (numcnt,product,userid,printed,startt,endt,quantity,unitprice,amount,taxe1,taxe2,taxe3,discount,remark,kind)
  VALUES (11,'Net50','alice',1,'2026-07-01','2027-06-30',12,19.95,239.40,0.05,0.09975,0,0,'',1);
INSERT INTO invoiced (numcnt,product,userid,printed,startt,endt,quantity,unitprice,amount,taxe1,taxe2,taxe3,discount,remark,kind)
  VALUES (21,'Unlimited','bob',1,'2026-10-01','2027-09-30',12,24.95,269.46,0.05,0.09975,0,10,'',1);
INSERT INTO invoiced (numcnt,product,userid,printed,startt,endt,quantity,unitprice,amount,taxe1,taxe2,taxe3,discount,remark,kind)
  VALUES (42,'Net100','dave',1,'2026-07-01','2027-06-30',12,29.95,341.43,0.13,0,0,5,'',1);
INSERT INTO invoiced (numcnt,product,userid,printed,startt,endt,quantity,unitprice,amount,taxe1,taxe2,taxe3,discount,remark,kind)
  VALUES (91,'Net100','acme',1,'2026-04-01','2027-03-31',12,29.95,323.46,0.13,0,0,10,'',1);
INSERT INTO invoiced (numcnt,product,userid,printed,startt,endt,quantity,unitprice,amount,taxe1,taxe2,taxe3,discount,remark,kind)
  VALUES (91,'StaticIP','acme',1,NULL,NULL,12,5.00,60.00,0.05,0,0,0,'',1);

-- ACME also pays a fixed address every month.
INSERT INTO otherprod (userid,otherprod,qop,dop) VALUES ('acme','StaticIP',1,0);

-- Alice's personal pages: a template the system copies into each contract.
INSERT INTO web (prodname,definition,numcnt,billedto,home,space,maxout,stillavail,provision,siteweb,webpass,wtype,periode,last,webmod)
  VALUES ('Web10','Personal pages',NULL,'alice','/home/alice',10,10,0,'Y','alice.pages.example',NULL,'P','M',NULL,'B');

INSERT INTO comments (userid,cdate,author,remark,kind)
  VALUES ('mallory','2026-10-10 10:10:00','Support desk','Access denied after abuse reports','R');
